#include "faces/face_geometry.h"

#include "frames/orientation.h"

#include <algorithm>
#include <cmath>

namespace rerovo_vuz {
namespace {

/// Short of an int's limit, so that widths and heights fit as well.
constexpr float kFarthestEdge = 1e9f;

cv::Size rotated(cv::Size size, int rotation)
{
    return rotation % 180 != 0 ? cv::Size(size.height, size.width) : size;
}

} // namespace

std::optional<FaceTargetRect> toFaceBounds(const DetectedFace& face)
{
    // Written so that a NaN fails.
    if (!std::ranges::all_of(std::array{face.x1, face.y1, face.x2, face.y2},
                             [](float edge) { return std::abs(edge) <= kFarthestEdge; }))
        return std::nullopt;
    return FaceTargetRect{.bottom = static_cast<int>(face.y2),
                          .right = static_cast<int>(face.x2),
                          .top = static_cast<int>(face.y1),
                          .left = static_cast<int>(face.x1)};
}

FaceTargetRect clampFaceBounds(const FaceTargetRect& box, cv::Size frame)
{
    return {.bottom = std::clamp(box.bottom, 0, frame.height),
            .right = std::clamp(box.right, 0, frame.width),
            .top = std::clamp(box.top, 0, frame.height),
            .left = std::clamp(box.left, 0, frame.width)};
}

FaceTargetRect rotateFaceBounds(const FaceTargetRect& box, int rotation, cv::Size unrotated)
{
    const FaceTargetRect ordered{.bottom = std::max(box.top, box.bottom),
                                 .right = std::max(box.left, box.right),
                                 .top = std::min(box.top, box.bottom),
                                 .left = std::min(box.left, box.right)};
    FaceTargetRect turned = clampFaceBounds(ordered, unrotated);
    cv::Size frame = unrotated;
    for (int degrees = 0; degrees < normalizeRightAngle(rotation); degrees += 90) {
        turned = {.bottom = frame.width - turned.left,
                  .right = turned.bottom,
                  .top = frame.width - turned.right,
                  .left = turned.top};
        frame = rotated(frame, 90);
    }
    return turned;
}

FaceTargetRect unrotateFaceBounds(const FaceTargetRect& box, int rotation, cv::Size unrotated)
{
    return rotateFaceBounds(box, -rotation, rotated(unrotated, rotation));
}

FaceTargetRect scaleFaceBoundsToRaw(const FaceTargetRect& box, int rotation, cv::Size analysis, cv::Size raw)
{
    if (analysis.empty())
        return box;

    const cv::Size from = rotated(analysis, rotation);
    const cv::Size to = rotated(raw, rotation);
    const auto scale = [](int edge, int fromLength, int toLength) {
        return static_cast<int>(std::lround(std::clamp(edge, 0, fromLength) * (1.0 * toLength / fromLength)));
    };
    return {.bottom = scale(box.bottom, from.height, to.height),
            .right = scale(box.right, from.width, to.width),
            .top = scale(box.top, from.height, to.height),
            .left = scale(box.left, from.width, to.width)};
}

} // namespace rerovo_vuz
