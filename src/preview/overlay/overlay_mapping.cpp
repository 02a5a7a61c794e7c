#include "preview/overlay/overlay_mapping.h"

#include "preview/grid_layout.h"
#include "preview/picture_settings.h"

namespace rerovo_vuz {

QTransform OverlayMapping::rawToDisplay() const
{
    const QSizeF raw = isQuarterTurn(transform.rotation) ? frameSize.transposed() : frameSize;
    // Mirror and turn about the centre, which the two spaces have in common.
    return QTransform::fromTranslate(-raw.width() / 2, -raw.height() / 2)
         * QTransform::fromScale(transform.flipHorizontal ? -1 : 1, transform.flipVertical ? -1 : 1)
         * QTransform().rotate(normalizeDegrees(-transform.rotation))
         * QTransform::fromTranslate(frameSize.width() / 2.0, frameSize.height() / 2.0);
}

QTransform OverlayMapping::displayToWidget() const
{
    return QTransform::fromScale(static_cast<double>(widgetSize.width()) / frameSize.width(),
                                 static_cast<double>(widgetSize.height()) / frameSize.height());
}

std::optional<QPointF> OverlayMapping::widgetToDisplayCoords(QPoint position) const
{
    const QRect widget({}, widgetSize);
    const QRect picture = cropped ? fitVideoRect(widget, frameSize) : widget;
    if (picture.isEmpty() || !picture.contains(position))
        return std::nullopt;
    const QPointF offset = position - picture.topLeft();
    return QPointF(offset.x() * frameSize.width() / picture.width(),
                   offset.y() * frameSize.height() / picture.height());
}

std::optional<QPointF> OverlayMapping::widgetToRawCoords(QPoint position) const
{
    const std::optional<QPointF> display = widgetToDisplayCoords(position);
    if (!display)
        return std::nullopt;
    return rawToDisplay().inverted().map(*display);
}

} // namespace rerovo_vuz
