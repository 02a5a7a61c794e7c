#pragma once

#include "platform/media_type.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <span>
#include <vector>

// Between NV12 and the other pixel layouts, in limited-range BT.601. As an image, NV12 has one channel and
// height * 3 / 2 rows. Odd sizes make OpenCV throw.

namespace rerovo_vuz {

/// The bytes as an image, not copied and not to be written to.
cv::Mat nv12View(const void* nv12, int width, int height);

cv::Mat nv12ToBgr(const cv::Mat& nv12);
cv::Mat nv12ToBgr(const void* nv12, int width, int height);

cv::Mat bgrToNv12(const cv::Mat& bgr);
/// Writes nv12ByteCount(bgr.cols, bgr.rows) bytes.
void bgrToNv12(const cv::Mat& bgr, void* nv12);

/// Counter-clockwise by 90, 180 or 270 degrees. Any other rotation gives the image itself, not a copy.
cv::Mat rotateMat(const cv::Mat& image, int rotation);

/// RGB24, YUY2 and UYVY.
bool isManualNv12Source(const platform::Guid& subtype);

/// A `stride` of 0 means rows without padding; a negative one, for RGB24, that the bottom row comes first.
/// False for an odd size, another subtype, or too few bytes.
bool convertPackedFrameToNv12(std::span<const std::uint8_t> packed, int width, int height,
                              const platform::Guid& subtype, int stride, std::vector<std::uint8_t>& nv12);

} // namespace rerovo_vuz
