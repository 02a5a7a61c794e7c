#pragma once

#include "effects/effect_frames.h"

// Whole-frame work on the CPU. Each function gives a valid NV12 frame with `okStatus`, or an invalid frame with an
// empty status when the input will not do.

namespace rerovo_vuz::bytedance_cv {

/// The identity gives a packed copy.
StageFrame transformedNv12(const Nv12Picture& picture, const OrientationTransform& transform, const QString& okStatus);

StageFrame nv12FromBgr(const cv::Mat& bgr, const QString& okStatus);

/// For premultiplied RGBA or BGRA. Unless `opaque`, a checkerboard shows through what is transparent.
StageFrame rgbaToPreviewNv12(const StageFrame& rgba, bool opaque, const QString& okStatus);

} // namespace rerovo_vuz::bytedance_cv
