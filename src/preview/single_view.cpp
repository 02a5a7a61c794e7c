/*
 * Holds the picture settings, face state and overlay orientation of a single-stream view, and
 * turns them into shader words and an overlay scene on demand. Changes go in through the setters
 * and edit methods, which ask for a repaint; the const methods then read the current state and
 * widget size. Mouse positions take the same mapping as the overlay, so hits agree with what is
 * drawn.
 */
#include "preview/single_view.h"

#include <QMouseEvent>
#include <QWidget>

#include <utility>

namespace rerovo_vuz {

SingleView::SingleView(const QWidget& widget, std::function<void()> repaint)
    : m_widget(widget)
    , m_repaint(std::move(repaint))
{
}

PictureGeometry& SingleView::editGeometry()
{
    m_repaint();
    return m_geometry;
}

ChromaPreview& SingleView::editChroma()
{
    m_repaint();
    return m_chroma;
}

FaceState& SingleView::editFaces()
{
    m_repaint();
    return m_faces;
}

bool SingleView::setChromaPreviewBackground(const QString& path)
{
    // A failed load returns early, without a repaint.
    if (!m_chroma.loadBackground(path))
        return false;
    m_repaint();
    return true;
}

void SingleView::setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_overlayTransform = {flipHorizontal, flipVertical, normalizeRightAngle(rotationDegrees)};
    m_repaint();
}

void SingleView::setLightLinkageSelectionColor(QColor color)
{
    if (!color.isValid())
        return;
    // Alpha is forced before the comparison, so a colour that differs only in alpha causes no
    // repaint.
    color.setAlpha(255);
    if (std::exchange(m_selectionColor, color) != color)
        m_repaint();
}

void SingleView::clearLightLinkageCvDebugOverlay()
{
    // Checked first because editFaces repaints even if nothing changes.
    if (m_faces.hasDebugOverlay())
        editFaces().setDebugOverlay({});
}

void SingleView::mouseMoved(const QMouseEvent& event)
{
    if (m_faces.hover(mapping().widgetToRawCoords(event.position().toPoint())))
        m_repaint();
}

std::optional<FaceHit> SingleView::mousePressed(const QMouseEvent& event)
{
    if (event.button() != Qt::LeftButton)
        return std::nullopt;
    const std::optional<FaceHit> hit = m_faces.click(mapping().widgetToRawCoords(event.position().toPoint()));
    if (hit)
        m_repaint();
    return hit;
}

UniformWords SingleView::uniformWords(QSize frameSize, float opacity) const
{
    return singleViewWords(frameSize, m_widget.size(), m_geometry, m_chroma, opacity);
}

OverlayScene SingleView::overlayScene() const
{
    return buildOverlayScene(m_faces, mapping(), m_selectionColor);
}

OverlayMapping SingleView::mapping() const
{
    return {m_overlayTransform, m_frameSize, m_widget.size(), m_geometry.cropRegion.has_value()};
}

} // namespace rerovo_vuz
