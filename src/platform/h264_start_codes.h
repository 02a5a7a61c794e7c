#pragma once

#include <cstdint>
#include <span>

// Where the units of an H.264 stream in Annex-B form begin: what both a recording's check and the capture's look at a
// camera's packet walk by.

namespace rerovo_vuz::platform {

using H264Bytes = std::span<const std::uint8_t>;

struct H264StartCode {
    /// The length of the data when there is no start code.
    std::size_t position = 0;
    /// 3 or 4; 0 when there is none.
    std::size_t length = 0;
};

/// The first start code at or after `from`.
H264StartCode findStartCode(H264Bytes data, std::size_t from);

} // namespace rerovo_vuz::platform
