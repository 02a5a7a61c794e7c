#pragma once

#include "base/simd_dispatch.h"

#include <array>
#include <cstdint>

namespace rerovo_vuz::bytedance_cv {

/// Where a channel's value falls on its axis: `fraction` of the way from one grid point to the next.
struct AxisPosition {
    /// Of the lower point, in entries.
    int offset = 0;
    float fraction = 0;
};

/// A channel has only 256 values, so their positions are worked out ahead of the pixels.
using Axis = std::array<AxisPosition, 256>;

/// What a row of pixels needs of a table, besides the pixels.
struct CubeLutPass {
    /// Four floats an entry, red, green, blue and padding; red runs fastest, then green, then blue.
    const float* entries = nullptr;
    /// Grid points along each axis.
    int size = 0;
    /// Of red, green and blue.
    const Axis* axes = nullptr;
    float intensity = 0;
};

struct CubeLut;

/// The positions on the red, green and blue axes of `lut`.
std::array<Axis, 3> cubeLutAxes(const CubeLut& lut);

REROVO_VUZ_SIMD_DECLARE(
    /// Moves `count` BGR pixels in place towards their image under the table. Any thread, on rows of its own.
    void filterCubeLutRow(const CubeLutPass& pass, std::uint8_t* bgr, int count);)

} // namespace rerovo_vuz::bytedance_cv
