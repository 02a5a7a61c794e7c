#include "frames/transpose_kernels.h"

#include <opencv2/core/hal/intrin.hpp>

#include <array>
#include <cstring>
#include <utility>

namespace rerovo_vuz::REROVO_VUZ_SIMD_NAMESPACE {
namespace {

template <class Sample>
Sample* sampleAt(SampleRows rows, int row, int column)
{
    return reinterpret_cast<Sample*>(rows.first + rows.step * row) + column;
}

/// Interleaves the upper half of the rows with the lower. Done log2(N) times, that transposes N x N samples.
template <class Vector, std::size_t N, std::size_t... Pair>
[[gnu::always_inline]] inline std::array<Vector, N> interleaveHalves(const std::array<Vector, N>& rows,
                                                                     std::index_sequence<Pair...>)
{
    std::array<Vector, N> mixed;
    (cv::v_zip(rows[Pair], rows[Pair + N / 2], mixed[2 * Pair], mixed[2 * Pair + 1]), ...);
    return mixed;
}

/// Written without loops, and inlined throughout, so that the whole tile stays in registers.
template <class Sample, std::size_t... Row>
[[gnu::always_inline]] inline void transposeTile(SampleRows source, SampleRows target, int y, int x,
                                                 std::index_sequence<Row...>)
{
    constexpr auto pairs = std::make_index_sequence<sizeof...(Row) / 2>();
    std::array tile{cv::v_load(sampleAt<Sample>(source, y + static_cast<int>(Row), x))...};
    tile = interleaveHalves(interleaveHalves(interleaveHalves(tile, pairs), pairs), pairs);
    if constexpr (sizeof...(Row) == 16)
        tile = interleaveHalves(tile, pairs);
    (cv::v_store(sampleAt<Sample>(target, x + static_cast<int>(Row), y), tile[Row]), ...);
}

template <class Sample>
void transposePlane(SampleRows source, SampleRows target, int width, int height)
{
    constexpr int kTile = 16 / sizeof(Sample);
    if (width < kTile || height < kTile) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                std::memcpy(sampleAt<Sample>(target, x, y), sampleAt<Sample>(source, y, x), sizeof(Sample));
        }
        return;
    }
    // The last tile of a row or column overlaps its neighbour rather than the edge.
    for (int x = 0; x < width; x += kTile) {
        const int column = x < width - kTile ? x : width - kTile;
        for (int y = 0; y < height; y += kTile) {
            transposeTile<Sample>(source, target, y < height - kTile ? y : height - kTile, column,
                                  std::make_index_sequence<kTile>());
        }
    }
}

} // namespace

void transposeBytes(SampleRows source, SampleRows target, int width, int height)
{
    transposePlane<uchar>(source, target, width, height);
}

void transposePairs(SampleRows source, SampleRows target, int width, int height)
{
    transposePlane<ushort>(source, target, width, height);
}

} // namespace rerovo_vuz::REROVO_VUZ_SIMD_NAMESPACE
