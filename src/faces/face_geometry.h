#pragma once

#include "faces/face_sdk.h"
#include "faces/face_targets.h"

#include <optional>

// Face boxes live in four spaces: the camera's raw frame, the analysis frame that may be a smaller copy of it, and
// each of these turned counter-clockwise by the face-detect rotation. A result never reaches beyond its frame.

namespace rerovo_vuz {

/// Truncated, and not clamped. Empty for a box whose edges no int can hold.
std::optional<FaceTargetRect> toFaceBounds(const DetectedFace& face);
FaceTargetRect clampFaceBounds(const FaceTargetRect& box, cv::Size frame);

FaceTargetRect rotateFaceBounds(const FaceTargetRect& box, int rotation, cv::Size unrotated);
FaceTargetRect unrotateFaceBounds(const FaceTargetRect& box, int rotation, cv::Size unrotated);
/// From the turned analysis frame to the turned raw frame. Both sizes are those before the turn.
FaceTargetRect scaleFaceBoundsToRaw(const FaceTargetRect& box, int rotation, cv::Size analysis, cv::Size raw);

} // namespace rerovo_vuz
