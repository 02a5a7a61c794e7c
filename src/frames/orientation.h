#pragma once

#include <QByteArray>

namespace rerovo_vuz {

/// The orientation work that produced a frame. All zero is a frame as the camera sent it.
struct FrameOrientationSnapshot {
    int physicalRotation = 0;
    bool flipHorizontal = false;
    bool flipVertical = false;
    int userRotation = 0;

    bool operator==(const FrameOrientationSnapshot&) const = default;
};

/// Mirror first, then rotate. 90 is a quarter turn counter-clockwise as seen on screen.
struct OrientationTransform {
    bool flipHorizontal = false;
    bool flipVertical = false;
    int rotation = 0;

    bool operator==(const OrientationTransform&) const = default;
};

/// Into 0..359.
constexpr int normalizeDegrees(int degrees)
{
    return (degrees % 360 + 360) % 360;
}

constexpr bool isRightAngle(int degrees)
{
    return degrees % 90 == 0;
}

/// 90, 180 or 270; anything else counts as 0.
constexpr int normalizeRightAngle(int degrees)
{
    return isRightAngle(degrees) ? normalizeDegrees(degrees) : 0;
}

/// The one transform that does `first`, then `second`. It never has the vertical mirror set.
OrientationTransform composeFrameOrientation(const OrientationTransform& first, const OrientationTransform& second);

/// Writes the transformed image, packed, to `output`. `stride` is the row step of both source planes.
/// False, with nothing written, when the source is not an NV12 image.
bool transformNv12Orientation(const unsigned char* source, int width, int height, int stride,
                              const OrientationTransform& transform, QByteArray* output, int* outputWidth,
                              int* outputHeight);

} // namespace rerovo_vuz
