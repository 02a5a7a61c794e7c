#pragma once

#include <QSize>
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>

namespace rerovo_vuz::bytedance_cv {

/// The picture behind a keyed subject, stretched to the frame.
class BackgroundImage {
public:
    /// Reads the file unless the path and the size are those of the last call; a failure is remembered as well. False
    /// when there is no picture.
    bool load(const std::string& path, QSize size);
    void clear();

    /// Empty, or 8-bit RGBA without padding.
    const cv::Mat& rgba() const { return m_rgba; }
    /// Counts the reads, so that whoever keeps a copy can tell when it is out of date.
    std::uint64_t revision() const { return m_revision; }

private:
    std::string m_path;
    QSize m_size;
    cv::Mat m_rgba;
    std::uint64_t m_revision = 0;
};

} // namespace rerovo_vuz::bytedance_cv
