#pragma once

#include "preview/overlay/debug_overlay.h"

#include <QList>
#include <QRect>

#include <optional>
#include <vector>

namespace rerovo_vuz {

enum class FaceBoxStyle { Plain, Hovered, Selected, LightLinkageOther, LightLinkageSelected };

struct StyledFaceBox {
    QRect rawBox;
    FaceBoxStyle style;

    bool operator==(const StyledFaceBox&) const = default;
};

struct FaceHit {
    int index;
    QRect rawBox;
};

/// The faces that the host has reported to a single view, and which of them is hovered or selected. Everything is in
/// raw video coordinates. GUI thread.
class FaceState {
public:
    void setFaceDetect(bool enable);
    void setFaceTracking(bool enable);
    void setLightLinkageFaceSelectionEnabled(bool enable);

    void onFaceDetectStateChanged(const QList<QRect>& boxes, const QByteArray& faceData);
    void onFaceDetectSelectionStateChanged(const QList<QRect>& boxes, int selectedIndex, const QByteArray& faceData);
    void onFaceTrackingStateChanged(const QList<QRect>& boxes, const QRect& trackedBox);
    void setDebugOverlay(LightLinkageCvDebugOverlay overlay) { m_debugOverlay = std::move(overlay); }

    /// `point` is empty beside the picture. True when the hovered face changed.
    bool hover(std::optional<QPointF> point);
    /// The face that the click selected, if it did.
    std::optional<FaceHit> click(std::optional<QPointF> point);

    /// Drops both lists and the selection.
    void clearBoxes();
    void clearTrackedFace() { m_trackedFaceBox = {}; }
    void clearDetectorState();

    std::vector<StyledFaceBox> visibleBoxes() const;
    /// Whether visibleBoxes() are the tracker's candidates.
    bool showsTrackingBoxes() const;
    bool hasDebugOverlay() const { return m_debugOverlay.present(); }
    /// Empty while another face than its own is selected.
    LightLinkageCvDebugOverlay visibleDebugOverlay() const;

private:
    /// The flags are a snapshot: they follow the mouse only with the next report of the box's list.
    struct FaceBox {
        QRect rawBox;
        bool hovered = false;
        bool selected = false;
    };
    using FaceBoxes = std::vector<FaceBox>;

    static constexpr int kNone = -1;

    bool hasSelection() const { return m_selectedFaceIndex != kNone; }
    bool followsFace() const { return m_faceTrackingEnabled && m_trackedFaceBox.isValid(); }
    bool picksLightLinkageFace() const { return m_lightLinkageFaceSelectionEnabled && m_faceDetectEnabled; }
    void dropSelection();
    FaceBoxes flagged(const QList<QRect>& boxes) const;
    std::optional<FaceHit> faceAt(std::optional<QPointF> point) const;

    FaceBoxes m_detectBoxes;
    FaceBoxes m_trackingBoxes;
    QRect m_trackedFaceBox;
    bool m_faceDetectEnabled = false;
    bool m_faceTrackingEnabled = false;
    bool m_lightLinkageFaceSelectionEnabled = false;
    int m_selectedFaceIndex = kNone;
    int m_hoveredFaceIndex = kNone;
    /// The detector, not the mouse, made the selection; the other faces are then hidden.
    bool m_selectionFromDetector = false;
    LightLinkageCvDebugOverlay m_debugOverlay;
};

} // namespace rerovo_vuz
