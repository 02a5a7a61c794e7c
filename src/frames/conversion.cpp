/*
 * Converts images between BGR and NV12 with OpenCV, and turns them by quarter turns. Packed camera
 * rows reach NV12 by way of BGR: convertPackedFrameToNv12 checks size, layout and stride before
 * any pixel is read, packedToBgr decodes, and bgrToNv12 fills the caller's vector. The pointer
 * overloads wrap the caller's memory, so that memory has to outlive the view.
 */
#include "frames/conversion.h"

#include "frames/nv12.h"

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <cstring>

namespace rerovo_vuz {
namespace {

cv::Mat packedToBgr(const std::uint8_t* packed, cv::Size size, const platform::Guid& subtype, std::int64_t stride)
{
    const bool isRgb = subtype == platform::subtype::kRgb24;
    cv::Mat source(size, isRgb ? CV_8UC3 : CV_8UC2, const_cast<std::uint8_t*>(packed), std::abs(stride));
    // Rows that already run top-down in BGR byte order need no work. The result then aliases
    // `packed` and owns nothing.
    if (isRgb && stride > 0)
        return source;

    cv::Mat bgr;
    // With a negative stride the lowest address holds the bottom row, so a vertical flip puts the
    // top row first.
    if (isRgb)
        cv::flip(source, bgr, 0);
    else
        cv::cvtColor(source, bgr,
                     subtype == platform::subtype::kYuy2 ? cv::COLOR_YUV2BGR_YUY2 : cv::COLOR_YUV2BGR_UYVY);
    return bgr;
}

} // namespace

cv::Mat nv12View(const void* nv12, int width, int height)
{
    return {height * 3 / 2, width, CV_8UC1, const_cast<void*>(nv12)};
}

cv::Mat nv12ToBgr(const cv::Mat& nv12)
{
    cv::Mat bgr;
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    return bgr;
}

cv::Mat nv12ToBgr(const void* nv12, int width, int height)
{
    return nv12ToBgr(nv12View(nv12, width, height));
}

cv::Mat bgrToNv12(const cv::Mat& bgr)
{
    cv::Mat nv12(bgr.rows * 3 / 2, bgr.cols, CV_8UC1);
    bgrToNv12(bgr, nv12.data);
    return nv12;
}

void bgrToNv12(const cv::Mat& bgr, void* nv12)
{
    // Kept from frame to frame: fresh pages for every frame cost more than the conversion, whenever the allocator has
    // given the last ones back to the system.
    thread_local cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);

    // I420 keeps U and V in separate planes after the luma. For 4 x 2 pixels, luma takes bytes 0
    // to 7, U 8 and 9, V 10 and 11; the merge writes U V U V from byte 8.
    const std::size_t lumaBytes = bgr.total();
    std::memcpy(nv12, i420.data, lumaBytes);

    const cv::Size chromaSize = bgr.size() / 2;
    const cv::Mat planes[] = {{chromaSize, CV_8UC1, i420.data + lumaBytes},
                              {chromaSize, CV_8UC1, i420.data + lumaBytes + lumaBytes / 4}};
    // Already has the size and type that cv::merge produces, so the merge writes into the caller's
    // memory instead of allocating.
    cv::Mat interleaved(chromaSize, CV_8UC2, static_cast<std::uint8_t*>(nv12) + lumaBytes);
    cv::merge(planes, std::size(planes), interleaved);
}

cv::Mat rotateMat(const cv::Mat& image, int rotation)
{
    if (image.empty() || (rotation != 90 && rotation != 180 && rotation != 270))
        return image;
    cv::Mat rotated;
    cv::rotate(image, rotated,
               rotation == 90    ? cv::ROTATE_90_COUNTERCLOCKWISE
               : rotation == 180 ? cv::ROTATE_180
                                 : cv::ROTATE_90_CLOCKWISE);
    return rotated;
}

bool isManualNv12Source(const platform::Guid& subtype)
{
    using namespace platform::subtype;
    return subtype == kRgb24 || subtype == kYuy2 || subtype == kUyvy;
}

bool convertPackedFrameToNv12(std::span<const std::uint8_t> packed, int width, int height,
                              const platform::Guid& subtype, int stride, std::vector<std::uint8_t>& nv12)
{
    if (!isNv12Size(width, height) || !isManualNv12Source(subtype))
        return false;

    const std::int64_t leastStride = std::int64_t{platform::packedStride(subtype, 1)} * width;
    const std::int64_t rowStep = stride != 0 ? stride : leastStride;
    // Dividing avoids a product that could overflow, and gives the same answer: 100 bytes in 4
    // rows allow a step of 25, not 26. The last row needs its padding too.
    if (std::abs(rowStep) < leastStride || std::ssize(packed) / height < std::abs(rowStep))
        return false;

    nv12.resize(nv12ByteCount(width, height));
    bgrToNv12(packedToBgr(packed.data(), {width, height}, subtype, rowStep), nv12.data());
    return true;
}

} // namespace rerovo_vuz
