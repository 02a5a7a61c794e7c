#include "frames/orientation.h"

#include "frames/nv12.h"
#include "frames/transpose_kernels.h"

#include <opencv2/core.hpp>

namespace rerovo_vuz {
namespace {

/// A vertical mirror is a horizontal one followed by a half turn.
OrientationTransform withoutVerticalMirror(const OrientationTransform& transform)
{
    const int halfTurn = transform.flipVertical ? 180 : 0;
    return {transform.flipHorizontal != transform.flipVertical, false,
            normalizeDegrees(normalizeRightAngle(transform.rotation) + halfTurn)};
}

/// Rows of an image, from the bottom up when `reversed`.
SampleRows rowsOf(const cv::Mat& image, bool reversed)
{
    const auto step = static_cast<std::ptrdiff_t>(image.step[0]);
    return {image.data + (reversed ? step * (image.rows - 1) : 0), reversed ? -step : step};
}

/// Several times as fast as cv::transpose followed by cv::flip, which move one sample at a time and go over the image
/// twice.
template <class Sample>
void transposePlane(SampleRows source, SampleRows target, cv::Size size)
{
    static const auto transpose =
        sizeof(Sample) == 1 ? REROVO_VUZ_SIMD_CHOOSE(transposeBytes) : REROVO_VUZ_SIMD_CHOOSE(transposePairs);
    transpose(source, target, size.width, size.height);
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
        transposePlane<Sample>(rowsOf(source, reverseColumns), rowsOf(target, reverseRows), source.size());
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
