#pragma once

#include "base/status.h"

#include <ostream>

// Apart from the other printers, for the tests that have no Qt.

namespace rerovo_vuz {

inline void PrintTo(Status value, std::ostream* out)
{
    *out << hresultToString(value);
}

} // namespace rerovo_vuz
