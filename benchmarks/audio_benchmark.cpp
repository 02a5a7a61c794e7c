/*
 * Films one take of about a minute with simulated devices, then measures in the finished file how
 * far sound and picture are apart and whether the mix has gaps. take() makes the recording on
 * first use, through film() and two ffmpeg decodes, and keeps it for later callers, so the three
 * rows judge the same file and whichever runs first pays for the filming. offsetAfter() compares
 * flash with click near either end, and unbrokenTones() walks the sound between the clicks.
 */
#include "comparison.h"

#include "audio/mixed_audio.h"
#include "camera/camera.h"
#include "stream/video_stream.h"
#include "support/simulated_cameras.h"
#include "support/simulated_microphones.h"
#include "support/tones.h"

#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <numeric>
#include <thread>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFps = 30;
constexpr double kFrameMs = 1000.0 / kFps;
constexpr std::size_t kRate = recording::kMixRate;
// A 20 ms window holds 12 whole cycles of the one and 30 of the other, so in isClean() their
// powers simply add. A change of pitch or of kWindow has to keep both counts whole.
constexpr double kToneHz[] = {600, 1500};
/// Each of the three inputs gets a third of -3 dB.
constexpr double kToneLevel = 0.25 * 0.708 / 3;
/// Above what the two tones reach together.
constexpr double kClickLevel = 0.17;

/// A minute of two tones and a black picture, with a flash and a click near each end.
struct Take {
    /// One value for each frame.
    QByteArray brightness;
    std::vector<float> sound;

    // Index of the first loud sample at or after `second`, or the size of `sound` if there is
    // none. The take must last at least that long.
    std::size_t clickAfter(std::size_t second) const
    {
        // The tones together peak at 2 * 0.059 = 0.118, while a click at full scale reaches 0.708
        // / 3 = 0.236, so 0.17 parts them.
        const auto isLoud = [](float value) { return std::abs(value) > kClickLevel; };
        return std::find_if(sound.begin() + std::ptrdiff_t(second * kRate), sound.end(), isLoud) - sound.begin();
    }
};

// Waits in an event loop rather than a sleep, so that Qt events for this thread are still handled.
// A coarse timer may be off by 5%, which is 3 s in the minute between the claps.
void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// `options` is split at each space, so no single option may contain one; `path` is passed whole.
QByteArray decode(const QString& path, const QString& options)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-nostdin", "-v", "error", "-i", path} + options.split(' '));
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0)
        throw std::runtime_error("the recording failed");
    return ffmpeg.readAllStandardOutput();
}

void film(const std::string& path)
{
    const auto plain = [](int grey) { return cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(grey)); };
    test::SimulatedCameras cameras;
    test::SimulatedMicrophones microphones;
    const auto camera = cameras.add({{"NV12", 320, 240, kFps}}, plain(0));
    const auto clapper = microphones.add({.amplitude = 0});
    const auto session = std::make_shared<recording::AudioRecordingSession>(recording::RecordingRequest{
        .inputIds = {clapper->id(), microphones.add({platform::PcmFormat::integer(44'100, 1), kToneHz[0], 0.25})->id(),
                     microphones.add({.toneHz = kToneHz[1], .amplitude = 0.25})->id()}});
    const auto clap = [&] {
        // The camera looks at its scene only when it takes a frame. Flash just after one, and click when the next is
        // taken, so that the two happen together for the camera too, whatever the phase of its frames.
        for (const std::int64_t sent = camera->framesSent(); camera->framesSent() == sent;)
            std::this_thread::sleep_for(1ms);
        camera->show(plain(255));
        // After a frame at 10.000 s the click lasts from about 10.033 to 10.038 s, starting when
        // the next frame is due.
        const double now = std::chrono::duration<double>(recording::hostNow()).count() + kFrameMs / 1000;
        clapper->play([now](double time) { return time >= now && time < now + 0.005 ? 1 : 0; });
        runFor(200ms);
        camera->show(plain(0));
    };

    // Declared after the simulated devices, so that it is destroyed before them.
    VideoStream stream;
    stream.setCameraId(camera->id());
    if (!stream.startStream())
        throw std::runtime_error(stream.lastStartErrorJson().toStdString());
    stream.camera()->setRecordingFixedCanvas(true, 320, 240);
    stream.camera()->startRecordingWithAudioAsync(path, kFps, std::make_shared<recording::MixedAudio>(session));
    runFor(2s);
    clap();
    runFor(60s);
    clap();
    runFor(1s);
    stream.stopRecording();
}

const Take& take()
{
    static const Take once = [] {
        const QTemporaryDir folder;
        const QString path = folder.filePath("take.mp4");
        film(path.toStdString());
        const QByteArray bytes = decode(path, "-vn -f f32le -");
        const std::span stereo(reinterpret_cast<const float*>(bytes.constData()), bytes.size() / sizeof(float));
        // Scaling to 1x1 leaves one grey byte for each frame, so an index into the bytes is a
        // frame number.
        return Take{decode(path, "-an -vf scale=1:1 -pix_fmt gray -f rawvideo -"), test::channelOf(stereo, 0)};
    }();
    return once;
}

Comparison offsetAfter(int second)
{
    const QByteArray& frames = take().brightness;
    const auto flash =
        std::find_if(frames.begin() + second * kFps, frames.end(), [](uchar grey) { return grey > 128; });
    const double seenMs = static_cast<double>(flash - frames.begin()) * kFrameMs;
    const double heardMs = static_cast<double>(take().clickAfter(second)) * 1000 / kRate;
    return {.ours = std::abs(seenMs - heardMs), .peer = kFrameMs};
}

/// Both tones are at their level, and there is nothing else.
bool isClean(std::span<const float> sound)
{
    // Mean power of the window. A sine with peak `level` contributes level * level / 2, so taking
    // off both tones leaves the power of everything else, which may reach an RMS of about 0.002.
    double rest =
        std::inner_product(sound.begin(), sound.end(), sound.begin(), 0.0) / static_cast<double>(sound.size());
    for (const double hertz : kToneHz) {
        const double level = test::levelOf(hertz, sound);
        if (std::abs(level / kToneLevel - 1) > 0.05)
            return false;
        rest -= level * level / 2;
    }
    return rest < std::pow(kToneLevel / 30, 2);
}

/// Between the two clicks.
Comparison unbrokenTones()
{
    constexpr std::size_t kWindow = kRate / 50;
    Comparison windows;
    const std::size_t end = take().clickAfter(30) - kRate / 4;
    // The quarter second kept clear at both ends is longer than a window, so no window touches a
    // click.
    for (std::size_t at = take().clickAfter(0) + kRate / 4; at < end; at += kWindow) {
        ++windows.ours;
        // A single bad window lifts the ratio above the target of 1, as in 2985 / 2984.
        windows.peer += isClean(std::span(take().sound).subspan(at, kWindow)) ? 1 : 0;
    }
    return windows;
}

const Row startRow({.name = "Click from flash, at the start", .peer = "one frame"}, [] { return offsetAfter(0); });
const Row endRow({.name = "Click from flash, after a minute", .peer = "one frame"}, [] { return offsetAfter(30); });
const Row gapRow({.name = "20 ms stretches in a minute of mix", .peer = "unbroken", .unit = "x"}, unbrokenTones);

} // namespace
} // namespace rerovo_vuz::bench
