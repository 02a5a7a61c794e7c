#pragma once

#include "preview/overlay/overlay_scene.h"
#include "preview/picture_settings.h"

#include <functional>

class QMouseEvent;
class QWidget;

namespace rerovo_vuz {

/// What the two single-stream widgets show, apart from the frame itself. GUI thread.
class SingleView {
public:
    /// `repaint` must only schedule the repaint.
    SingleView(const QWidget& widget, std::function<void()> repaint);

    const PictureGeometry& geometry() const { return m_geometry; }
    const ChromaPreview& chroma() const { return m_chroma; }
    const FaceState& faces() const { return m_faces; }
    QSize frameSize() const { return m_frameSize; }

    // Each of these schedules a repaint, which will see the caller's change.
    PictureGeometry& editGeometry();
    ChromaPreview& editChroma();
    FaceState& editFaces();

    void setFrameSize(QSize size) { m_frameSize = size; }
    bool setChromaPreviewBackground(const QString& path);
    void setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);
    void setLightLinkageSelectionColor(QColor color);
    void clearLightLinkageCvDebugOverlay();

    void mouseMoved(const QMouseEvent& event);
    /// The face that the press selected, if it did.
    std::optional<FaceHit> mousePressed(const QMouseEvent& event);

    UniformWords uniformWords(QSize frameSize, float opacity) const;
    OverlayScene overlayScene() const;

private:
    OverlayMapping mapping() const;

    const QWidget& m_widget;
    std::function<void()> m_repaint;
    QSize m_frameSize{1920, 1080};
    PictureGeometry m_geometry;
    ChromaPreview m_chroma;
    FaceState m_faces;
    OrientationTransform m_overlayTransform;
    QColor m_selectionColor{20, 123, 209};
};

} // namespace rerovo_vuz
