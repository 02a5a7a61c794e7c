/*
 * Examines recorded files by running ffprobe and ffmpeg as child processes and parsing what they
 * write to standard output. The constructor probes the tracks once and keeps their descriptions,
 * while the rate check and the decoders start a tool again on each call. A tool that fails is
 * reported as a test failure, but the caller goes on with whatever output there was.
 */
#include "support/movie.h"

#include "base/qt_json.h"
#include "frames/nv12.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>

namespace rerovo_vuz::test {
namespace {

QJsonArray probe(const QString& path, const QString& track, const QString& section)
{
    const QByteArray json =
        runFfmpegTool("ffprobe", {"-select_streams", track, "-show_" + section, "-of", "json", path});
    return parseJsonObject(QString::fromUtf8(json))[section].toArray();
}

} // namespace

QByteArray runFfmpegTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, QStringList{"-v", "error"} + arguments, QIODevice::ReadOnly);
    // With -1 the wait has no time limit. A tool that could not be started also ends up here, as
    // waitForFinished() then returns false.
    EXPECT_TRUE(process.waitForFinished(-1) && process.exitCode() == 0) << tool.toStdString();
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");
    return process.readAllStandardOutput();
}

// The "file:" prefix keeps ffmpeg from taking a path with a colon in it for a protocol.
Movie::Movie(const std::string& path)
    : m_path("file:" + QString::fromStdString(path))
{
    const QByteArray json = runFfmpegTool("ffprobe", {"-show_streams", "-of", "json", m_path});
    for (const QJsonValue stream : parseJsonObject(QString::fromUtf8(json)).value("streams").toArray())
        (stream["codec_type"] == "video" ? m_video : m_audio) = stream.toObject();
}

QSize Movie::size() const
{
    return {m_video["width"].toInt(), m_video["height"].toInt()};
}

bool Movie::hasConstantRate(int fps) const
{
    // For a time base of "1/90000" the timescale is 90000. At 30 fps frame 1 must then have pts
    // 3000, as 3000 * 30 == 1 * 90000; multiplying avoids the rounding of a division. A missing
    // pts or duration reads as 0.
    const qint64 timescale = m_video["time_base"].toString().section('/', 1).toLongLong();
    qint64 frame = 0;
    for (const QJsonValue packet : probe(m_path, "v", "packets")) {
        if (packet["pts"].toInteger() * fps != frame++ * timescale || packet["duration"].toInteger() * fps != timescale)
            return false;
    }
    return frame > 0;
}

std::vector<QByteArray> Movie::decodeFrames() const
{
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate.
    const QByteArray pixels = runFfmpegTool(
        "ffmpeg", {"-i", m_path, "-an", "-fps_mode", "passthrough", "-pix_fmt", "nv12", "-f", "rawvideo", "-"});
    const qint64 frameBytes = nv12ByteCount(size().width(), size().height());
    std::vector<QByteArray> frames;
    // A frame size of 0 would never advance `at`. Bytes left over at the end become a last,
    // shorter entry.
    for (qint64 at = 0; frameBytes > 0 && at < pixels.size(); at += frameBytes)
        frames.push_back(pixels.mid(at, frameBytes));
    return frames;
}

std::vector<float> Movie::decodeSound() const
{
    const QByteArray bytes = runFfmpegTool("ffmpeg", {"-i", m_path, "-vn", "-f", "f32le", "-"});
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

std::vector<std::string> filesIn(const QString& folder)
{
    std::vector<std::string> names;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

} // namespace rerovo_vuz::test
