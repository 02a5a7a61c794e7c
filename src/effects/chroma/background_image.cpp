#include "effects/chroma/background_image.h"

#include "platform/files.h"

#include <QBuffer>
#include <QImageReader>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr std::uint64_t kLargestFileBytes = std::uint64_t{256} << 20;
constexpr qint64 kMostPixels = qint64{1} << 27;
/// The compressed formats that OpenCV and Qt both read. Left to guess, Qt would also hand the file to whatever plugins
/// the host has, and those for documents and drawings parse all of it.
constexpr const char* kMeasuredFormats[] = {"png", "jpeg", "bmp", "gif", "tiff", "webp", "jp2"};

/// A small file can unpack to gigabytes, and OpenCV cannot be asked for a picture's size alone. A format that Qt does
/// not know is left to OpenCV's own, far higher limit.
bool claimsTooManyPixels(QByteArray& bytes)
{
    return std::ranges::any_of(kMeasuredFormats, [&](const char* format) {
        QBuffer buffer(&bytes);
        QImageReader reader(&buffer, format);
        reader.setAutoDetectImageFormat(false);
        const QSize size = reader.canRead() ? reader.size() : QSize();
        return size.isValid() && qint64{size.width()} * size.height() > kMostPixels;
    });
}

cv::Mat readBgr(const std::string& path)
{
    std::string content;
    if (platform::files()->readRegularFile(path, kLargestFileBytes, content).failed())
        return {};
    QByteArray bytes = QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size()));
    if (bytes.isEmpty() || claimsTooManyPixels(bytes))
        return {};
    try {
        return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace

bool BackgroundImage::load(const std::string& path, QSize size)
{
    if (path == m_path && size == m_size)
        return !m_rgba.empty();

    clear();
    if (cv::Mat bgr = readBgr(path); !bgr.empty()) {
        cv::resize(bgr, bgr, {size.width(), size.height()}, 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(bgr, m_rgba, cv::COLOR_BGR2RGBA);
    }
    m_path = path;
    m_size = size;
    ++m_revision;
    return !m_rgba.empty();
}

void BackgroundImage::clear()
{
    m_path.clear();
    m_size = {};
    m_rgba.release();
}

} // namespace rerovo_vuz::bytedance_cv
