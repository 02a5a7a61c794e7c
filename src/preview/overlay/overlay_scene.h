#pragma once

#include "preview/overlay/face_state.h"
#include "preview/overlay/overlay_mapping.h"

#include <QColor>

#include <array>
#include <vector>

namespace rerovo_vuz {

/// What a single view draws over its picture, in the widget's logical pixels and in drawing order. The QPainter and
/// the OpenGL back end only decide how.
struct OverlayScene {
    /// A disc with a white check mark.
    struct Badge {
        QPointF centre;
        double radius;
        std::array<QPointF, 3> checkMark;
    };

    struct Box {
        QRectF bounds;
        QColor color;
        /// Only the light-linkage face has one, and a heavy border with it.
        std::optional<Badge> badge;
    };

    struct Cheek {
        LightLinkageCvDebugOverlay::Cheek shape;
        QColor fill;
        QColor outline;
    };

    QSizeF widgetSize;
    /// How large one pixel of the frame appears.
    QSizeF framePixelSize;
    std::vector<Box> boxes;
    std::vector<Cheek> cheeks;
    QPolygonF landmarks;
    QColor landmarkColor;
};

OverlayScene buildOverlayScene(const FaceState& faces, const OverlayMapping& mapping, const QColor& selectionColor);

} // namespace rerovo_vuz
