#pragma once

#include "base/simd_dispatch.h"

#include <cstdint>

// Rows of a decoded picture into rows of limited-range NV12, with the arithmetic of FFmpeg's scaler at the same task,
// so that a picture comes out the same whichever road it took.

namespace rerovo_vuz::platform {

REROVO_VUZ_SIMD_DECLARE(
    /// Full-range luma into limited range. Any thread.
    void limitLumaRow(const std::uint8_t* full, std::uint8_t* limited, int count);
    /// Interleaves one row of U and V for NV12 from the mean of two rows of each, which may be the same row.
    /// `count` is the number of pairs. `fromFullRange` scales full-range chroma into limited range as well.
    void mergeChromaRows(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0, const std::uint8_t* v1,
                         std::uint8_t* uv, int count, bool fromFullRange);
    /// The same from rows of full-width chroma, as 4:4:4 has it: each pair of NV12 comes from two by two samples of U
    /// and of V, so each row holds `2 * count` samples.
    void mergeFullChromaRows(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0,
                             const std::uint8_t* v1, std::uint8_t* uv, int count, bool fromFullRange);)

} // namespace rerovo_vuz::platform
