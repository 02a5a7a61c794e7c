#include "preview/overlay/face_state.h"

#include "base/logging.h"

#include <utility>

namespace rerovo_vuz {
namespace {

constexpr long long kLogIntervalMs = 2000;

/// The edges count, and the far ones lie one past the last pixel.
bool touches(const QRectF& box, QPointF point)
{
    return box.left() <= point.x() && point.x() <= box.right() && box.top() <= point.y() && point.y() <= box.bottom();
}

} // namespace

void FaceState::setFaceDetect(bool enable)
{
    m_faceDetectEnabled = enable;
    if (enable)
        return;
    m_detectBoxes.clear();
    clearDetectorState();
    dropSelection();
}

void FaceState::setFaceTracking(bool enable)
{
    m_faceTrackingEnabled = enable;
    if (enable)
        return;
    m_trackingBoxes.clear();
    clearTrackedFace();
    dropSelection();
}

void FaceState::setLightLinkageFaceSelectionEnabled(bool enable)
{
    m_lightLinkageFaceSelectionEnabled = enable;
    if (!enable)
        m_hoveredFaceIndex = kNone;
    else if (!m_detectBoxes.empty() && !hasSelection())
        m_selectedFaceIndex = 0;
}

void FaceState::onFaceDetectStateChanged(const QList<QRect>& boxes, const QByteArray& faceData)
{
    logThrottled("video_widget.face_detect_state", kLogIntervalMs, LogLevel::Debug,
                 "Face detect state changed: boxes=%lld", static_cast<long long>(boxes.size()));

    m_selectionFromDetector = false;
    if (!faceData.isEmpty()) {
        if (!boxes.isEmpty())
            m_selectedFaceIndex = 0;
    } else if (m_lightLinkageFaceSelectionEnabled && !boxes.isEmpty()) {
        if (!hasSelection() || m_selectedFaceIndex >= boxes.size())
            m_selectedFaceIndex = 0;
    } else if (!followsFace()) {
        m_selectedFaceIndex = kNone;
    }
    m_detectBoxes = flagged(boxes);
}

void FaceState::onFaceDetectSelectionStateChanged(const QList<QRect>& boxes, int selectedIndex,
                                                  const QByteArray& faceData)
{
    logThrottled("video_widget.face_detect_selection_state", kLogIntervalMs, LogLevel::Debug,
                 "Face detect selection changed: boxes=%lld selected=%d", static_cast<long long>(boxes.size()),
                 selectedIndex);

    const bool detectorSelects = selectedIndex >= 0 && selectedIndex < boxes.size();
    m_selectionFromDetector = detectorSelects && !m_lightLinkageFaceSelectionEnabled;
    if (detectorSelects)
        m_selectedFaceIndex = selectedIndex;
    else if (m_lightLinkageFaceSelectionEnabled || faceData.isEmpty() || !followsFace())
        m_selectedFaceIndex = kNone;
    m_detectBoxes = flagged(boxes);
}

void FaceState::onFaceTrackingStateChanged(const QList<QRect>& boxes, const QRect& trackedBox)
{
    m_trackedFaceBox = trackedBox;
    if (trackedBox.isValid() || (boxes.size() == 1 && !hasSelection()))
        m_selectedFaceIndex = 0;
    m_trackingBoxes = flagged(boxes);
}

bool FaceState::hover(std::optional<QPointF> point)
{
    const std::optional<FaceHit> hit = hasSelection() ? std::nullopt : faceAt(point);
    const int index = hit ? hit->index : kNone;
    return std::exchange(m_hoveredFaceIndex, index) != index;
}

std::optional<FaceHit> FaceState::click(std::optional<QPointF> point)
{
    const std::optional<FaceHit> hit = faceAt(point);
    if (!hit || (hasSelection() && !picksLightLinkageFace()))
        return std::nullopt;

    m_selectedFaceIndex = hit->index;
    if (picksLightLinkageFace()) {
        for (int index = 0; FaceBox & box : m_detectBoxes)
            box = {.rawBox = box.rawBox, .selected = index++ == hit->index};
    }
    return hit;
}

void FaceState::clearBoxes()
{
    m_detectBoxes.clear();
    m_trackingBoxes.clear();
    dropSelection();
}

void FaceState::clearDetectorState()
{
    m_selectionFromDetector = false;
    m_debugOverlay = {};
}

std::vector<StyledFaceBox> FaceState::visibleBoxes() const
{
    using enum FaceBoxStyle;
    std::vector<StyledFaceBox> visible;
    if (picksLightLinkageFace()) {
        for (const FaceBox& box : m_detectBoxes)
            visible.push_back({box.rawBox, box.selected ? LightLinkageSelected : LightLinkageOther});
    } else if (hasSelection() && followsFace()) {
        visible.push_back({m_trackedFaceBox, Selected});
    } else if (showsTrackingBoxes()) {
        for (const FaceBox& box : m_trackingBoxes)
            visible.push_back({box.rawBox, box.selected ? Selected : box.hovered ? Hovered : Plain});
    } else if (m_faceDetectEnabled) {
        for (const FaceBox& box : m_detectBoxes) {
            if (!hasSelection())
                visible.push_back({box.rawBox, box.hovered ? Hovered : Plain});
            else if (box.selected || !m_selectionFromDetector)
                visible.push_back({box.rawBox, Selected});
        }
    }
    return visible;
}

bool FaceState::showsTrackingBoxes() const
{
    const bool showsDetectBoxes = picksLightLinkageFace() || (m_faceDetectEnabled && !m_detectBoxes.empty());
    return m_faceTrackingEnabled && !hasSelection() && !showsDetectBoxes;
}

LightLinkageCvDebugOverlay FaceState::visibleDebugOverlay() const
{
    if (hasSelection() && m_debugOverlay.faceIndex >= 0 && m_debugOverlay.faceIndex != m_selectedFaceIndex)
        return {};
    return m_debugOverlay;
}

void FaceState::dropSelection()
{
    m_selectedFaceIndex = kNone;
    m_hoveredFaceIndex = kNone;
}

FaceState::FaceBoxes FaceState::flagged(const QList<QRect>& boxes) const
{
    FaceBoxes result;
    result.reserve(boxes.size());
    for (int index = 0; index < boxes.size(); ++index)
        result.push_back({boxes[index], !hasSelection() && index == m_hoveredFaceIndex, index == m_selectedFaceIndex});
    return result;
}

std::optional<FaceHit> FaceState::faceAt(std::optional<QPointF> point) const
{
    const auto firstHit = [&](const FaceBoxes& boxes) -> std::optional<FaceHit> {
        for (int index = 0; point && index < std::ssize(boxes); ++index) {
            if (touches(boxes[index].rawBox, *point))
                return FaceHit{index, boxes[index].rawBox};
        }
        return std::nullopt;
    };
    const std::optional<FaceHit> detected = m_faceDetectEnabled ? firstHit(m_detectBoxes) : std::nullopt;
    return detected || !m_faceTrackingEnabled ? detected : firstHit(m_trackingBoxes);
}

} // namespace rerovo_vuz
