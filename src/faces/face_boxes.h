#pragma once

#include "faces/face_targets.h"

#include <QList>
#include <QRect>

#include <span>

// Face boxes as values: conversions, and finding a known face among the boxes of a new frame.

namespace rerovo_vuz {

/// Edges that an int cannot hold are cut off at its limits.
FaceTargetRect toFaceBounds(const QRect& rect);
QRect toRect(const FaceTargetRect& box);
QList<QRect> toRects(std::span<const FaceTargetRect> boxes);

/// Intersection over union, from 0 to 1.
float intersectionOverUnion(const FaceTargetRect& a, const FaceTargetRect& b);

struct FaceMatch {
    /// -1 for none.
    int index = -1;
    /// The best overlap, whether or not it was enough.
    float iou = 0;
};

/// The first of the boxes that overlap a valid target most.
FaceMatch bestOverlap(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target);

/// The first of the largest; -1 when none has an area.
int largestFace(std::span<const FaceTargetRect> boxes);

/// The box that overlaps the target, or else the one at the target's index; -1 for none.
int selectFaceTargetByIoU(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target);

/// The box that is the target's face: one that overlaps it well, or a little while being near and of a like size.
FaceMatch matchLightLinkageTarget(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target);

} // namespace rerovo_vuz
