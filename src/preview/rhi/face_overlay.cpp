/*
 * Paints face boxes with optional badges, then cheeks, then landmark dots, so that later groups
 * lie on top of earlier ones. The widget keeps no scene of its own: its paint event opens a
 * painter and hands it to the callback given at construction. The free functions draw in the
 * coordinates of the painter they get, and leave its pen and brush changed.
 */
#include "preview/rhi/face_overlay.h"

#include "preview/overlay/overlay_scene.h"
#include "preview/overlay/overlay_style.h"

#include <QPainter>

namespace rerovo_vuz {
namespace {

using namespace overlay_style;

constexpr double kLandmarkRadius = 1.5;

void paintBadge(QPainter& painter, const OverlayScene::Badge& badge, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(badge.centre, badge.radius, badge.radius);
    painter.setPen(QPen(Qt::white, kCheckStrokeLogicalPixels, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(badge.checkMark.data(), static_cast<int>(badge.checkMark.size()));
}

} // namespace

PreviewFaceOverlay::PreviewFaceOverlay(QWidget* parent, std::function<void(QPainter&)> paint)
    : QWidget(parent)
    , m_paint(std::move(paint))
{
    // Clicks and moves go to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void PreviewFaceOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_paint(painter);
}

void paintOverlayScene(QPainter& painter, const OverlayScene& scene, double devicePixelRatio)
{
    painter.setRenderHint(QPainter::Antialiasing);

    for (const OverlayScene::Box& box : scene.boxes) {
        // A box with a badge has a border in logical pixels, which grows with the screen's scale.
        // The others divide by the ratio to keep their width in device pixels: at a ratio of 2,
        // the logical width is half the constant.
        const double width = box.badge ? kSelectedBorderLogicalPixels : kOutlineDevicePixels / devicePixelRatio;
        painter.setPen(QPen(box.color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // Set anew for each box, because a badge leaves its fill brush behind.
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(box.bounds);
        if (box.badge)
            paintBadge(painter, *box.badge, box.color);
    }

    for (const OverlayScene::Cheek& cheek : scene.cheeks) {
        painter.setPen(QPen(cheek.outline, 1));
        painter.setBrush(cheek.fill);
        // An empty polygon means that the cheek is described by its ellipse.
        if (cheek.shape.polygon.isEmpty())
            painter.drawEllipse(cheek.shape.ellipse);
        else
            painter.drawPolygon(cheek.shape.polygon);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(scene.landmarkColor);
    for (const QPointF& landmark : scene.landmarks)
        painter.drawEllipse(landmark, kLandmarkRadius, kLandmarkRadius);
}

void paintGraphicsUnavailable(QPainter& painter, const QRect& area)
{
    painter.fillRect(area, Qt::black);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter, "Graphics unavailable");
}

} // namespace rerovo_vuz
