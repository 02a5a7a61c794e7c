#pragma once

#include <cstdint>

// NV12 as it travels through the library: a packed Y plane, then a packed plane of interleaved U and V at half the
// resolution, in limited-range BT.601.

namespace rerovo_vuz {

constexpr bool isNv12Size(int width, int height)
{
    return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

/// 0 unless both sides are positive. No pair of ints overflows it.
constexpr std::int64_t nv12ByteCount(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::int64_t pixels = std::int64_t{width} * height;
    return pixels + pixels / 2;
}

/// Whether `byteCount` bytes are enough for a frame of a legal size.
constexpr bool holdsNv12Frame(std::int64_t byteCount, int width, int height)
{
    return isNv12Size(width, height) && byteCount >= nv12ByteCount(width, height);
}

} // namespace rerovo_vuz
