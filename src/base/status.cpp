#include "base/status.h"

#include "base/text.h"

namespace rerovo_vuz {

std::string hresultToString(Status status)
{
    return formatText("0x%x", status.code());
}

} // namespace rerovo_vuz
