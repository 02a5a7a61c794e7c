#pragma once

#include "base/simd_dispatch.h"

#include <cstddef>

namespace rerovo_vuz {

/// Rows of samples. A negative step runs through an image from the bottom up.
struct SampleRows {
    unsigned char* first = nullptr;
    std::ptrdiff_t step = 0;
};

REROVO_VUZ_SIMD_DECLARE(
    /// Writes sample (y, x) of `source` to (x, y) of `target`, for `width` x `height` samples of one byte. Any thread.
    void transposeBytes(SampleRows source, SampleRows target, int width, int height);
    /// The same for samples of two bytes, such as the U and V of a chroma pixel.
    void transposePairs(SampleRows source, SampleRows target, int width, int height);)

} // namespace rerovo_vuz
