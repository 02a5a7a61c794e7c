#include "preview/picture_settings.h"

#include "platform/files.h"

#include <QVector3D>

#include <algorithm>
#include <cstdint>
#include <string>

namespace rerovo_vuz {
namespace {

/// As much as a stream's own background may have. A bigger file would hold the GUI thread for long while it is read.
constexpr std::uint64_t kLargestBackgroundBytes = std::uint64_t{256} << 20;

/// Not by QImage(path): opening a pipe or a device to read would hold the GUI thread, and the host with it, until
/// something wrote to it. Qt's resources are in memory, and only Qt can read them.
QImage readImage(const QString& path)
{
    if (path.startsWith(u':'))
        return QImage(path);
    std::string content;
    if (platform::files()->readRegularFile(path.toStdString(), kLargestBackgroundBytes, content).failed())
        return {};
    return QImage::fromData(QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size())));
}

QVector4D word(auto x, auto y, auto z, auto w)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
}

} // namespace

void ChromaPreview::setColor(int red, int green, int blue)
{
    const auto unit = [](int component) { return static_cast<float>(std::clamp(component, 0, 255)) / 255; };
    const QVector3D rgb(unit(red), unit(green), unit(blue));
    // Limited-range BT.709, as the shader measures each pixel.
    key = {QVector3D::dotProduct(rgb, {-0.100644f, -0.338572f, 0.439216f}) + 0.501961f,
           QVector3D::dotProduct(rgb, {0.439216f, -0.398942f, -0.040274f}) + 0.501961f};
    dominantChannel = rgb.z() > rgb.x() && rgb.z() > rgb.y() ? Blue : Green;
}

void ChromaPreview::setParams(float newSimilarity, float newSmoothness, float newSpill)
{
    similarity = clampFraction(newSimilarity);
    smoothness = clampFraction(newSmoothness);
    spill = clampFraction(newSpill);
}

bool ChromaPreview::loadBackground(const QString& path)
{
    const QImage image = readImage(path);
    if (image.isNull())
        return false;
    background = image.convertToFormat(QImage::Format_RGBA8888);
    return true;
}

void ChromaPreview::clearBackground()
{
    background = {};
    backgroundEnabled = false;
}

UniformWords compositorWords(QSize frameSize, QSize targetSize, const PictureGeometry& geometry)
{
    const QRectF crop = geometry.cropRegion.value_or(QRectF(0, 0, 1, 1));
    const OrientationTransform& transform = geometry.transform;
    return {
        word(frameSize.width(), frameSize.height(), targetSize.width(), targetSize.height()),
        word(crop.x(), crop.y(), crop.width(), crop.height()),
        word(transform.flipHorizontal, transform.flipVertical, transform.rotation, geometry.cropRegion.has_value()),
    };
}

UniformWords singleViewWords(QSize frameSize, QSize targetSize, const PictureGeometry& geometry,
                             const ChromaPreview& chroma, float opacity)
{
    UniformWords words = compositorWords(frameSize, targetSize, geometry);
    words[3] = word(true, opacity, chroma.enabled, chroma.backgroundEnabled);
    words[4] = word(chroma.key.x(), chroma.key.y(), chroma.similarity, chroma.smoothness);
    words[5] = word(chroma.spill, chroma.dominantChannel, !chroma.visibleBackground().isNull(), 0);
    return words;
}

} // namespace rerovo_vuz
