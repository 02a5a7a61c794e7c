/*
 * Gives the kernel's numbers for the calling process and thread as unsigned integers.
 */
#include "platform/process.h"

#include <unistd.h>

namespace rerovo_vuz::platform {

std::uint32_t currentProcessId()
{
    return static_cast<std::uint32_t>(getpid());
}

std::uint32_t currentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

} // namespace rerovo_vuz::platform
