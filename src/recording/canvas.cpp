/*
 * Fits NV12 frames to the one picture size of a recording. A frame of that size is shared as it
 * is; any other goes through scaleNv12(), which paints the target black and resizes luma and
 * chroma separately into the same centred area.
 */
#include "recording/canvas.h"

#include "base/logging.h"
#include "frames/nv12.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace rerovo_vuz {
namespace {

// Video-range black. With chroma at 0 in place of 128 the border would be green.
constexpr int kBlackLuma = 16;
constexpr int kNeutralChroma = 128;

// Views into the caller's buffer, not copies. At 640x480 the chroma pairs start at byte 307200.
// Luma must be declared first, since chroma's offset is taken from it.
struct Planes {
    Planes(std::uint8_t* nv12, QSize size)
        : luma(size.height(), size.width(), CV_8UC1, nv12)
        , chroma(size.height() / 2, size.width() / 2, CV_8UC2, nv12 + luma.total())
    {
    }

    cv::Mat luma;
    cv::Mat chroma;
};

// 1920x1080 on 1280x1024 becomes 1280x720 at (0, 152); 640x480 on 1920x1080 keeps its size, at
// (640, 300).
cv::Rect fittedArea(QSize source, QSize target)
{
    // One chroma pair covers 2x2 luma pixels, so odd edges would shift the colours against the
    // picture.
    const auto evenDown = [](int value) { return value & ~1; };
    // In integers: a rounding error must not leave a black line beside a frame that fits exactly.
    const QSize scaled = source.scaled(target, Qt::KeepAspectRatio).boundedTo(source);
    // A very flat frame could shrink to nothing: 4000x2 on 1000x1000 scales to height 0, and gets
    // 2.
    const int width = std::max(evenDown(scaled.width()), 2);
    const int height = std::max(evenDown(scaled.height()), 2);
    return {evenDown((target.width() - width) / 2), evenDown((target.height() - height) / 2), width, height};
}

} // namespace

bool scaleNv12(std::span<const std::uint8_t> source, QSize sourceSize, std::span<std::uint8_t> target, QSize targetSize)
{
    if (!holdsNv12Frame(std::ssize(source), sourceSize.width(), sourceSize.height())
        || !holdsNv12Frame(std::ssize(target), targetSize.width(), targetSize.height()))
        return false;

    try {
        // OpenCV has no view of constant pixels; these are only read.
        const Planes from(const_cast<std::uint8_t*>(source.data()), sourceSize);
        Planes to(target.data(), targetSize);
        to.luma = cv::Scalar::all(kBlackLuma);
        to.chroma = cv::Scalar::all(kNeutralChroma);

        const cv::Rect area = fittedArea(sourceSize, targetSize);
        const cv::Rect chromaArea(area.tl() / 2, area.size() / 2);
        // The area already has the right size and type, so OpenCV writes into the target and
        // allocates no new image.
        cv::resize(from.luma, to.luma(area), area.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(from.chroma, to.chroma(chromaArea), chromaArea.size(), 0, 0, cv::INTER_LINEAR);
        return true;
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Recording canvas adaptation failed: source=%dx%d canvas=%dx%d error=%s",
                  sourceSize.width(), sourceSize.height(), targetSize.width(), targetSize.height(), error.what());
        return false;
    }
}

Status createRecordingVideoBuffer(const QByteArray& nv12, QSize size, QSize canvas,
                                  std::shared_ptr<const std::uint8_t>& picture)
{
    const std::int64_t length = nv12ByteCount(canvas.width(), canvas.height());
    if (!holdsNv12Frame(nv12.size(), size.width(), size.height()) || !isNv12Size(canvas.width(), canvas.height())
        || length > UINT32_MAX)
        return status::kInvalidArgument;

    try {
        const auto* pixels = reinterpret_cast<const std::uint8_t*>(nv12.constData());
        if (size == canvas) {
            // Copying the QByteArray only raises its reference count, and the picture keeps that
            // copy alive. A later write to the caller's array detaches it.
            picture = {std::make_shared<const QByteArray>(nv12), pixels};
            return status::kOk;
        }

        const auto fitted = std::make_shared_for_overwrite<std::uint8_t[]>(length);
        if (!scaleNv12({pixels, pixels + nv12.size()}, size, {fitted.get(), fitted.get() + length}, canvas))
            return status::kFail;
        // Set only on success; after a failure the caller's pointer is as it was.
        picture = {fitted, fitted.get()};
        return status::kOk;
    } catch (const std::bad_alloc&) {
        return status::kOutOfMemory;
    }
}

} // namespace rerovo_vuz
