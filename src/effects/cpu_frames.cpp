#include "effects/cpu_frames.h"

#include "frames/conversion.h"
#include "frames/frame_buffers.h"
#include "frames/nv12.h"

#include <opencv2/imgproc.hpp>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr int kCheckerSquare = 16;
constexpr int kCheckerGreys[] = {128, 192};

/// `colours` was weighted by the alpha of `rgba`; what that left uncovered is filled in.
void addCheckerboard(const cv::Mat& rgba, cv::Mat& colours)
{
    cv::parallel_for_(cv::Range(0, rgba.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* source = rgba.ptr<cv::Vec4b>(y);
            auto* target = colours.ptr<cv::Vec3b>(y);
            for (int x = 0; x < rgba.cols; ++x) {
                const int grey = kCheckerGreys[(x / kCheckerSquare + y / kCheckerSquare) % 2];
                target[x] += cv::Vec3b::all(static_cast<uchar>(grey * (255 - source[x][3]) / 255));
            }
        }
    });
}

} // namespace

StageFrame transformedNv12(const Nv12Picture& picture, const OrientationTransform& transform, const QString& okStatus)
{
    // Each effect thread turns its own frames.
    thread_local FrameBuffers buffers;
    QByteArray bytes =
        buffers.take(isNv12Size(picture.width, picture.height) ? nv12ByteCount(picture.width, picture.height) : 0);
    QSize size;
    if (!transformNv12Orientation(picture.data, picture.width, picture.height, picture.stride, transform, &bytes,
                                  &size.rwidth(), &size.rheight()))
        return {};
    buffers.watch(bytes);
    return StageFrame::ofNv12(std::move(bytes), size, okStatus);
}

StageFrame nv12FromBgr(const cv::Mat& bgr, const QString& okStatus)
{
    if (bgr.type() != CV_8UC3 || !isNv12Size(bgr.cols, bgr.rows))
        return {};
    thread_local FrameBuffers buffers;
    QByteArray bytes = buffers.take(nv12ByteCount(bgr.cols, bgr.rows));
    bgrToNv12(bgr, bytes.data());
    buffers.watch(bytes);
    return StageFrame::ofNv12(std::move(bytes), {bgr.cols, bgr.rows}, okStatus);
}

StageFrame rgbaToPreviewNv12(const StageFrame& rgba, bool opaque, const QString& okStatus)
{
    const bool redFirst = rgba.pixelFormat == FramePixelFormat::Rgba;
    if ((!redFirst && rgba.pixelFormat != FramePixelFormat::Bgra) || !isNv12Size(rgba.width, rgba.height)
        || rgba.frame.size() / 4 < std::int64_t{rgba.width} * rgba.height)
        return {};

    // cv::Mat has no read-only view; the source is only read.
    const cv::Mat source(rgba.height, rgba.width, CV_8UC4, const_cast<char*>(rgba.frame.constData()));
    cv::Mat bgr;
    cv::cvtColor(source, bgr, redFirst ? cv::COLOR_RGBA2BGR : cv::COLOR_BGRA2BGR);
    if (!opaque)
        addCheckerboard(source, bgr);
    return nv12FromBgr(bgr, okStatus);
}

} // namespace rerovo_vuz::bytedance_cv
