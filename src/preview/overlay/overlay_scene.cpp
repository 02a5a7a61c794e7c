#include "preview/overlay/overlay_scene.h"

#include "preview/overlay/overlay_style.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

QColor boxColor(FaceBoxStyle style, const QColor& selectionColor)
{
    switch (style) {
    case FaceBoxStyle::LightLinkageSelected:
        return selectionColor;
    case FaceBoxStyle::LightLinkageOther:
        return {255, 255, 255, 128};
    case FaceBoxStyle::Selected:
        return {0, 255, 0};
    case FaceBoxStyle::Hovered:
        return {0, 204, 0};
    default:
        return {179, 179, 179};
    }
}

/// On the top right corner of the box, but never cut off by the edge of the widget.
OverlayScene::Badge badgeFor(const QRectF& box, QSizeF widget)
{
    const double radius =
        std::min<double>({widget.width() / 2, widget.height() / 2, overlay_style::kBadgeRadiusLogicalPixels});
    const QPointF centre(std::clamp(box.right(), radius, widget.width() - radius),
                         std::clamp(box.top(), radius, widget.height() - radius));
    const auto at = [&](double x, double y) { return centre + QPointF(x, y) * radius; };
    return {centre, radius, {at(-0.42, -0.02), at(-0.12, 0.30), at(0.46, -0.34)}};
}

} // namespace

OverlayScene buildOverlayScene(const FaceState& faces, const OverlayMapping& mapping, const QColor& selectionColor)
{
    if (mapping.frameSize.isEmpty() || mapping.widgetSize.isEmpty())
        return {};
    const QTransform toWidget = mapping.rawToWidget();
    OverlayScene scene{mapping.widgetSize, mapping.displayToWidget().mapRect(QRectF(0, 0, 1, 1)).size()};

    for (const auto& [rawBox, style] : faces.visibleBoxes()) {
        if (rawBox == QRect())
            continue;
        OverlayScene::Box& box = scene.boxes.emplace_back();
        box.bounds = toWidget.mapRect(QRectF(rawBox));
        box.color = boxColor(style, selectionColor);
        if (style == FaceBoxStyle::LightLinkageSelected)
            box.badge = badgeFor(box.bounds, scene.widgetSize);
    }

    const LightLinkageCvDebugOverlay debug = faces.visibleDebugOverlay();
    const auto addCheek = [&](const LightLinkageCvDebugOverlay::Cheek& cheek, QColor outline, float fillAlpha) {
        QColor fill = outline;
        fill.setAlphaF(fillAlpha);
        if (cheek.present())
            scene.cheeks.push_back({{toWidget.map(cheek.polygon), toWidget.mapRect(cheek.ellipse)}, fill, outline});
    };
    addCheek(debug.left, QColor::fromRgbF(1.0f, 0.78f, 0.16f, 0.92f), 0.18f);
    addCheek(debug.right, QColor::fromRgbF(0.0f, 0.82f, 0.78f, 0.88f), 0.16f);
    scene.landmarks = toWidget.map(debug.landmarks);
    scene.landmarkColor = QColor::fromRgbF(0.15f, 0.95f, 0.85f, 0.9f);
    return scene;
}

} // namespace rerovo_vuz
