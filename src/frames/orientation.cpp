#include "frames/orientation.h"

#include "frames/nv12.h"

#include <opencv2/core.hpp>
#include <opencv2/core/simd_intrinsics.hpp>

#include <array>
#include <cstring>

namespace rerovo_vuz {
namespace {

/// A vertical mirror is a horizontal one followed by a half turn.
OrientationTransform withoutVerticalMirror(const OrientationTransform& transform)
{
    const int halfTurn = transform.flipVertical ? 180 : 0;
    return {transform.flipHorizontal != transform.flipVertical, false,
            normalizeDegrees(normalizeRightAngle(transform.rotation) + halfTurn)};
}

/// Rows of samples. A negative step runs through an image from the bottom up.
struct Rows {
    Rows(const cv::Mat& image, bool reversed)
        : first(image.data + (reversed ? image.step[0] * (image.rows - 1) : 0))
        , step(static_cast<std::ptrdiff_t>(image.step[0]) * (reversed ? -1 : 1))
    {
    }

    template <class Sample>
    Sample* at(int row, int column) const
    {
        return reinterpret_cast<Sample*>(first + step * row) + column;
    }

    unsigned char* first;
    std::ptrdiff_t step;
};

/// Interleaves the upper half of the rows with the lower. Done log2(N) times, that transposes N x N samples.
template <class Vector, std::size_t N, std::size_t... Pair>
std::array<Vector, N> interleaveHalves(const std::array<Vector, N>& rows, std::index_sequence<Pair...>)
{
    std::array<Vector, N> mixed;
    (cv::v_zip(rows[Pair], rows[Pair + N / 2], mixed[2 * Pair], mixed[2 * Pair + 1]), ...);
    return mixed;
}

/// Written without loops so that the whole tile stays in registers.
template <class Sample, std::size_t... Row>
void transposeTile(Rows source, Rows target, int y, int x, std::index_sequence<Row...>)
{
    constexpr auto pairs = std::make_index_sequence<sizeof...(Row) / 2>();
    std::array tile{cv::v_load(source.at<Sample>(y + static_cast<int>(Row), x))...};
    tile = interleaveHalves(interleaveHalves(interleaveHalves(tile, pairs), pairs), pairs);
    if constexpr (sizeof...(Row) == 16)
        tile = interleaveHalves(tile, pairs);
    (cv::v_store(target.at<Sample>(x + static_cast<int>(Row), y), tile[Row]), ...);
}

/// Several times as fast as cv::transpose followed by cv::flip, which move one sample at a time and go over the image
/// twice.
template <class Sample>
void transposePlane(Rows source, Rows target, cv::Size size)
{
    constexpr int kTile = 16 / sizeof(Sample);
    if (size.width < kTile || size.height < kTile) {
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x)
                std::memcpy(target.at<Sample>(x, y), source.at<Sample>(y, x), sizeof(Sample));
        }
        return;
    }
    // The last tile of a row or column overlaps its neighbour rather than the edge.
    for (int x = 0; x < size.width; x += kTile) {
        for (int y = 0; y < size.height; y += kTile) {
            transposeTile<Sample>(source, target, std::min(y, size.height - kTile), std::min(x, size.width - kTile),
                                  std::make_index_sequence<kTile>());
        }
    }
}

/// Each of the eight orientations is one pass over the image.
template <class Sample>
void transformPlane(const cv::Mat& source, cv::Mat target, const OrientationTransform& transform)
{
    const auto [mirrored, unused, rotation] = withoutVerticalMirror(transform);
    const bool transposed = rotation == 90 || rotation == 270;
    const bool reverseColumns = transposed ? rotation == 270 : mirrored != (rotation == 180);
    const bool reverseRows = transposed ? mirrored != (rotation == 90) : rotation == 180;

    if (transposed)
        transposePlane<Sample>({source, reverseColumns}, {target, reverseRows}, source.size());
    else if (reverseColumns || reverseRows)
        cv::flip(source, target, reverseColumns && reverseRows ? -1 : reverseColumns);
    else
        source.copyTo(target);
}

} // namespace

OrientationTransform composeFrameOrientation(const OrientationTransform& first, const OrientationTransform& second)
{
    const OrientationTransform a = withoutVerticalMirror(first);
    const OrientationTransform b = withoutVerticalMirror(second);
    // Moving a mirror ahead of a rotation reverses that rotation.
    const int firstRotation = b.flipHorizontal ? -a.rotation : a.rotation;
    return {a.flipHorizontal != b.flipHorizontal, false, normalizeDegrees(firstRotation + b.rotation)};
}

bool transformNv12Orientation(const unsigned char* source, int width, int height, int stride,
                              const OrientationTransform& transform, QByteArray* output, int* outputWidth,
                              int* outputHeight)
{
    if (!source || !isNv12Size(width, height) || stride < width)
        return false;

    const bool sideways = normalizeRightAngle(transform.rotation) % 180 != 0;
    const cv::Size sourceSize(width, height);
    const cv::Size targetSize = sideways ? cv::Size(height, width) : sourceSize;
    *outputWidth = targetSize.width;
    *outputHeight = targetSize.height;
    output->resize(nv12ByteCount(width, height));

    // cv::Mat has no read-only view; the source is only read.
    auto* luma = const_cast<unsigned char*>(source);
    auto* chroma = luma + std::ptrdiff_t{stride} * height;
    char* targetLuma = output->data();
    char* targetChroma = targetLuma + std::ptrdiff_t{width} * height;
    const auto step = static_cast<std::size_t>(stride);
    transformPlane<uchar>({sourceSize, CV_8UC1, luma, step}, {targetSize, CV_8UC1, targetLuma}, transform);
    transformPlane<ushort>({sourceSize / 2, CV_8UC2, chroma, step}, {targetSize / 2, CV_8UC2, targetChroma}, transform);
    return true;
}

} // namespace rerovo_vuz
