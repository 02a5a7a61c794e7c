#include "platform/process.h"

#include <windows.h>

namespace rerovo_vuz::platform {

std::uint32_t currentProcessId()
{
    return GetCurrentProcessId();
}

std::uint32_t currentThreadId()
{
    return GetCurrentThreadId();
}

} // namespace rerovo_vuz::platform
