#pragma once

#include "frames/orientation.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QVector2D>
#include <QVector4D>

#include <array>
#include <cmath>
#include <optional>

// How a frame is shown, and how the shaders are told.

namespace rerovo_vuz {

struct PictureGeometry {
    /// A rotation other than 90, 180 or 270 shows the picture unrotated.
    OrientationTransform transform;
    /// Normalised to the frame. A cropped picture keeps its aspect ratio; without a crop it is stretched.
    std::optional<QRectF> cropRegion;
};

/// Keys a colour out on screen only; the stream's frames stay as they are.
struct ChromaPreview {
    enum Channel { Green = 1, Blue = 2 };

    bool enabled = false;
    bool backgroundEnabled = false;
    /// Cb and Cr.
    QVector2D key{0.168736f, 0.081312f};
    Channel dominantChannel = Green;
    float similarity = 0.09f;
    float smoothness = 0.03f;
    float spill = 0.14f;
    /// RGBA 8888, or null.
    QImage background;

    void setColor(int red, int green, int blue);
    void setParams(float newSimilarity, float newSmoothness, float newSpill);
    /// Changes nothing unless the path names a regular file, or a link to one, that holds an image, or a resource.
    bool loadBackground(const QString& path);
    void clearBackground();

    /// Null unless it can be seen.
    QImage visibleBackground() const { return enabled && backgroundEnabled ? background : QImage(); }
};

/// The array `p` of preview_maths.glsl.
using UniformWords = std::array<QVector4D, 8>;

UniformWords compositorWords(QSize frameSize, QSize targetSize, const PictureGeometry& geometry);
UniformWords singleViewWords(QSize frameSize, QSize targetSize, const PictureGeometry& geometry,
                             const ChromaPreview& chroma, float opacity);

/// A crop as the caller gives it, values outside the frame included (they show the frame's edge), or nothing when a
/// value is not a finite number: the shaders would then sample nowhere, and show flat grey.
inline std::optional<QRectF> finiteCrop(float x, float y, float width, float height)
{
    for (const float value : {x, y, width, height}) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return QRectF(x, y, width, height);
}

/// Into 0..limit; NaN counts as 0.
constexpr float clampFraction(float value, float limit = 1)
{
    return value > 0 ? std::min(value, limit) : 0;
}

constexpr bool isQuarterTurn(int degrees)
{
    return degrees == 90 || degrees == 270;
}

} // namespace rerovo_vuz
