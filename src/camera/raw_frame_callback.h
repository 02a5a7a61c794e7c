#pragma once

#include <cstdint>
#include <functional>

namespace rerovo_vuz {

/// Takes one NV12 frame on the capture thread. The bytes are valid only during the call.
using RawFrameCallback = std::function<void(const unsigned char* nv12, std::uint64_t width, std::uint64_t height)>;

} // namespace rerovo_vuz
