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

/// Entries of the table mixed along red: one for each of the 256 red values at every green and blue grid point.
inline constexpr int kRedValues = 256;

/// What a row of pixels needs of a table, besides the pixels.
struct CubeLutPass {
    /// Four floats an entry, red, green, blue and padding: the table already mixed along red, for each red value,
    /// green grid point and blue grid point, blue running fastest.
    const float* redMixed = nullptr;
    /// Grid points along each axis.
    int size = 0;
    /// Of green and blue, with offsets into `redMixed`.
    const Axis* greenAndBlue = nullptr;
    float intensity = 0;
};

REROVO_VUZ_SIMD_DECLARE(
    /// Moves `count` BGR pixels in place towards their image under the table. Any thread, on rows of its own.
    void filterCubeLutRow(const CubeLutPass& pass, std::uint8_t* bgr, int count);)

} // namespace rerovo_vuz::bytedance_cv
