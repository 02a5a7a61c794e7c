#pragma once

#include <cstdint>

namespace rerovo_vuz::platform {

// The system's own numbers, as its tools show them.
std::uint32_t currentProcessId();
std::uint32_t currentThreadId();

} // namespace rerovo_vuz::platform
