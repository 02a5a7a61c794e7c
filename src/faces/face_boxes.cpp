#include "faces/face_boxes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rerovo_vuz {
namespace {

constexpr float kSureOverlap = 0.2f;
constexpr float kLeastOverlap = 0.05f;
constexpr float kLeastAreaRatio = 0.35f;
constexpr float kMostAreaRatio = 2.8f;

// In doubles: boxes come from hosts too, and no int must overflow.
double widthOf(const FaceTargetRect& box)
{
    return std::max(0.0, static_cast<double>(box.right) - box.left);
}

double heightOf(const FaceTargetRect& box)
{
    return std::max(0.0, static_cast<double>(box.bottom) - box.top);
}

double areaOf(const FaceTargetRect& box)
{
    return widthOf(box) * heightOf(box);
}

/// For boxes that overlap, and so both have an area.
bool areNearAndAlike(const FaceTargetRect& box, const FaceTargetRect& target)
{
    const auto areaRatio = static_cast<float>(areaOf(box) / areaOf(target));
    const double diagonal =
        std::max(std::hypot(widthOf(box), heightOf(box)), std::hypot(widthOf(target), heightOf(target)));
    const double centreDistance = std::hypot((box.left + widthOf(box) / 2) - (target.left + widthOf(target) / 2),
                                             (box.top + heightOf(box) / 2) - (target.top + heightOf(target) / 2));
    return areaRatio >= kLeastAreaRatio && areaRatio <= kMostAreaRatio && centreDistance <= diagonal / 2;
}

/// QRect's far edges are its last pixels; ours lie one beyond.
int beyond(int lastPixel)
{
    return lastPixel == std::numeric_limits<int>::max() ? lastPixel : lastPixel + 1;
}

} // namespace

FaceTargetRect toFaceBounds(const QRect& rect)
{
    return {.bottom = beyond(rect.bottom()), .right = beyond(rect.right()), .top = rect.top(), .left = rect.left()};
}

QRect toRect(const FaceTargetRect& box)
{
    return {box.left, box.top, box.right - box.left, box.bottom - box.top};
}

QList<QRect> toRects(std::span<const FaceTargetRect> boxes)
{
    QList<QRect> rects;
    std::ranges::transform(boxes, std::back_inserter(rects), toRect);
    return rects;
}

float intersectionOverUnion(const FaceTargetRect& a, const FaceTargetRect& b)
{
    const double intersection = areaOf(
        {std::min(a.bottom, b.bottom), std::min(a.right, b.right), std::max(a.top, b.top), std::max(a.left, b.left)});
    const double both = areaOf(a) + areaOf(b) - intersection;
    return both > 0 ? static_cast<float>(intersection / both) : 0;
}

FaceMatch bestOverlap(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target)
{
    FaceMatch best;
    for (int index = 0; target.valid && index < std::ssize(boxes); ++index) {
        if (const float iou = intersectionOverUnion(boxes[index], target); iou > best.iou)
            best = {index, iou};
    }
    return best;
}

int largestFace(std::span<const FaceTargetRect> boxes)
{
    const auto largest = std::ranges::max_element(boxes, {}, areaOf);
    return largest != boxes.end() && areaOf(*largest) > 0 ? static_cast<int>(largest - boxes.begin()) : -1;
}

int selectFaceTargetByIoU(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target)
{
    if (const FaceMatch best = bestOverlap(boxes, target); best.iou > kLeastOverlap)
        return best.index;
    return target.index >= 0 && target.index < std::ssize(boxes) ? target.index : -1;
}

FaceMatch matchLightLinkageTarget(std::span<const FaceTargetRect> boxes, const FaceTargetSnapshot& target)
{
    const FaceMatch best = bestOverlap(boxes, target);
    const bool accepted =
        best.iou >= kSureOverlap || (best.iou >= kLeastOverlap && areNearAndAlike(boxes[best.index], target));
    return {accepted ? best.index : -1, best.iou};
}

} // namespace rerovo_vuz
