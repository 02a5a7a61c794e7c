#pragma once

#include "effects/chroma/image_view.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <array>

// The keyer's passes work row by row, and no row depends on what another row of the same pass writes. So a pass is
// cut into bands of rows that OpenCV's threads take in any order. Each band has a number of its own, which picks the
// scratch rows it may use, so that nothing is shared and nothing is allocated per frame.

namespace rerovo_vuz::bytedance_cv {

/// Enough for every core of a large machine, a few bands each, so that a slow core does not hold the others up.
inline constexpr int kMaxBands = 64;
constexpr int kBandsPerThread = 4;

/// Scratch of one kind, one for each band. Each grows when its band first needs it, and stays.
template <class Scratch>
using BandScratch = std::array<Scratch, kMaxBands>;

/// The rows of a band.
template <class Pixel>
ImageView<Pixel> rowsOf(ImageView<Pixel> view, int first, int end)
{
    return {view.row(first), view.width, end - first};
}

/// Calls `work(firstRow, endRow, band)` for bands that together cover rows 0 to `height`, on OpenCV's threads. It
/// returns when all are done. Called from within another parallel loop, the bands run one after another.
template <class Work>
void forEachBand(int height, const Work& work)
{
    const int bands = std::clamp(cv::getNumThreads() * kBandsPerThread, 1, std::min(kMaxBands, std::max(height, 1)));
    const auto rowOf = [height, bands](int band) {
        return static_cast<int>(static_cast<long long>(height) * band / bands);
    };
    // The loop body captures one reference, which std::function keeps without allocating.
    const auto run = [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band)
            work(rowOf(band), rowOf(band + 1), band);
    };
    if (bands == 1)
        return run(cv::Range(0, 1));
    cv::parallel_for_(cv::Range(0, bands), [&run](const cv::Range& range) { run(range); }, bands);
}

} // namespace rerovo_vuz::bytedance_cv
