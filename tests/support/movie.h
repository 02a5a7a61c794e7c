#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSize>
#include <QStringList>

#include <string>
#include <vector>

namespace rerovo_vuz::test {

/// Runs ffmpeg or ffprobe and returns its output. Any complaint of the tool fails the test.
QByteArray runFfmpegTool(const QString& tool, const QStringList& arguments);

/// A recorded file, as ffprobe and ffmpeg see it.
class Movie {
public:
    explicit Movie(const std::string& path);

    /// ffprobe's description of the track; empty when there is none.
    const QJsonObject& video() const { return m_video; }
    const QJsonObject& audio() const { return m_audio; }

    QSize size() const;
    /// Whether frame k begins at exactly k / fps, and lasts exactly 1 / fps.
    bool hasConstantRate(int fps) const;
    /// In NV12.
    std::vector<QByteArray> decodeFrames() const;
    /// With the channels interleaved.
    std::vector<float> decodeSound() const;

private:
    QString m_path;
    QJsonObject m_video;
    QJsonObject m_audio;
};

/// The names in a folder, sorted.
std::vector<std::string> filesIn(const QString& folder);

} // namespace rerovo_vuz::test
