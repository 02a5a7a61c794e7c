#pragma once

#include "frames/orientation.h"

#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <optional>

namespace rerovo_vuz {

/// Relates the three spaces of a face overlay: *raw* video pixels, in which faces are reported; *display* pixels of
/// the frame on screen, which the host's overlay transform leads to; and the *widget's* logical pixels.
struct OverlayMapping {
    OrientationTransform transform;
    QSize frameSize;
    QSize widgetSize;
    /// Clicks on a cropped view are taken to fall on the whole frame, fitted into the widget.
    bool cropped = false;

    QTransform rawToDisplay() const;
    /// For drawing: the frame is stretched over the widget.
    QTransform displayToWidget() const;
    QTransform rawToWidget() const { return rawToDisplay() * displayToWidget(); }

    /// For clicks. Nothing outside the picture.
    std::optional<QPointF> widgetToDisplayCoords(QPoint position) const;
    std::optional<QPointF> widgetToRawCoords(QPoint position) const;
};

} // namespace rerovo_vuz
