#pragma once

#include <QByteArray>
#include <QPolygonF>
#include <QRectF>

namespace rerovo_vuz {

/// Where the host's face analysis looked, in the coordinates of the face boxes.
struct LightLinkageCvDebugOverlay {
    struct Cheek {
        QPolygonF polygon;
        /// Shown when there is no polygon.
        QRectF ellipse;

        bool present() const { return !polygon.isEmpty() || !ellipse.isNull(); }
    };

    /// The face that it belongs to, or -1.
    int faceIndex = -1;
    Cheek left;
    Cheek right;
    QPolygonF landmarks;

    bool present() const { return left.present() || right.present() || !landmarks.isEmpty(); }

    /// A malformed or foreign document gives an empty overlay.
    static LightLinkageCvDebugOverlay parse(const QByteArray& analysisJson);
};

} // namespace rerovo_vuz
