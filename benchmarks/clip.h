#pragma once

#include "comparison.h"

#include "frames/conversion.h"

#include <QTemporaryFile>

#include <stdexcept>
#include <vector>

namespace rerovo_vuz::bench {

/// The same NV12 frames in memory for us, and in a file for ffmpeg.
class Clip {
public:
    /// `picture` gives the BGR picture of each number.
    Clip(int count, const std::function<cv::Mat(int)>& picture)
    {
        if (!m_file.open())
            throw std::runtime_error("cannot set up");
        for (int number = 0; number < count; ++number) {
            const cv::Mat& frame = frames.emplace_back(bgrToNv12(picture(number)));
            m_file.write(frame.ptr<char>(), static_cast<qint64>(frame.total()));
        }
        m_file.close();
    }

    QStringList ffmpegInput() const
    {
        const QString size = QString("%1x%2").arg(kWidth).arg(kHeight);
        return {"-f", "rawvideo", "-pix_fmt", "nv12", "-s", size, "-i", m_file.fileName()};
    }

    std::vector<cv::Mat> frames;

private:
    QTemporaryFile m_file;
};

} // namespace rerovo_vuz::bench
