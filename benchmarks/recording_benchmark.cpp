/*
 * Measures what recording costs, how many recorded frames are repeats, and whether the heap grows
 * over a long recording. The cost comparisons feed prepared NV12 frames straight to a Recorder at
 * the pace of a real camera, once against ffmpeg and once with and without sound. The other two
 * run a whole VideoStream on a simulated camera, reading the recorder's own log line for the
 * repeats and sampling the heap early and late.
 */
#include "comparison.h"

#include "audio/mixed_audio.h"
#include "base/logging.h"
#include "platform/simulated/camera_rig.h"
#include "recording/cfr_grid.h"
#include "recording/recorder.h"
#include "stream/video_stream.h"
#include "support/simulated_microphones.h"

#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFps = 30;

// The result owns a copy of the pixels, as the matrices end with the call: kWidth * kHeight bytes
// of luma, then half as many of chroma.
QByteArray nv12Picture(int number)
{
    cv::Mat planar;
    cv::cvtColor(cameraPicture(number), planar, cv::COLOR_BGR2YUV_I420);
    // I420 stores all of U and then all of V, while NV12 alternates them. Reshaping to two rows
    // puts U in one and V in the other, and transposing pairs them up: for a 4 by 2 picture, u0 u1
    // v0 v1 becomes u0 v0 u1 v1.
    const cv::Mat chroma = planar.rowRange(kHeight, planar.rows).reshape(1, 2).t();
    return QByteArray(planar.ptr<char>(), kWidth * kHeight) + QByteArray(chroma.ptr<char>(), kWidth * kHeight / 2);
}

/// Per frame, fed in real time.
double recorderCost(const std::vector<QByteArray>& frames, const Recorder::AudioFactory& sound)
{
    const QTemporaryDir folder;
    const QString output = folder.filePath("clip.mp4");
    const auto ignore = [](const auto&...) {};
    Recorder recorder([] { return RecordingSource{true, kFps}; }, {ignore, ignore, ignore, ignore, ignore}, sound);
    recorder.setRecordingFixedCanvas(true, kWidth, kHeight);

    // Starting and stopping are inside the timed lambda, so opening the encoder and finishing the
    // file are spread over the frames. Waiting between frames takes no CPU time, so the real-time
    // pace does not inflate the cost.
    return costPerFrame(static_cast<int>(frames.size()), [&] {
        recorder.startRecording(output.toStdString());
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t number = 0; number < frames.size(); ++number) {
            recorder.submitRecordingFrame(frames[number], kWidth, kHeight);
            // Each deadline is counted from the start and not from the previous frame, so one late
            // wake-up does not push back all later frames. The last frame also gets its full slot
            // before the stop.
            std::this_thread::sleep_until(start + cfrSlotStart(number + 1, kFps));
        }
        recorder.stopRecording();
        // Removal fails when no file was written, which exposes a failed recording, and it clears
        // the path for the next round.
        if (!QFile::remove(output))
            throw std::runtime_error("the recording failed");
    });
}

/// Both get the same frames in real time, so neither pays for a camera.
Comparison recordingCost()
{
    constexpr int kFrames = 2 * kFps;
    const QTemporaryDir folder;
    QFile input(folder.filePath("frames.nv12"));
    std::vector<QByteArray> frames;
    if (!input.open(QIODevice::WriteOnly))
        throw std::runtime_error("no room for the frames");
    for (int number = 0; number < kFrames; ++number)
        input.write(frames.emplace_back(nv12Picture(number)));
    input.close();

    const double ours = recorderCost(frames, [] { return nullptr; });

    const QString format =
        QString("-re -f rawvideo -pix_fmt nv12 -s %1x%2 -r %3 -i").arg(kWidth).arg(kHeight).arg(kFps);
    // Matches a keyframe interval of two seconds, 60 frames, and takes the bitrate from
    // recordingBitrate instead of a number of its own.
    const QString settings = QString("-c:v libx264 -preset superfast -tune zerolatency -bf 0 -g %1 -b:v %2")
                                 .arg(2 * kFps)
                                 .arg(recordingBitrate(3, {kWidth, kHeight}, kFps));
    // The file name is appended after the split, because a space in the temporary folder's path
    // would otherwise break it into two arguments.
    return {ours, ffmpegCostPerFrame(kFrames, format.split(' ') << input.fileName(), settings.split(' '))};
}

/// Two of the four need resampling. What it costs to make up their tones counts against us.
Comparison mixingCost()
{
    std::vector<QByteArray> frames;
    for (int number = 0; number < 2 * kFps; ++number)
        frames.push_back(nv12Picture(number));
    test::SimulatedMicrophones microphones;
    recording::RecordingRequest request;
    for (const std::uint32_t rate : {44'100, 44'100, 48'000, 48'000})
        request.inputIds.push_back(microphones.add({platform::PcmFormat::floating(rate, 2)})->id());

    // Builds a new session and mixer on each call, so no recording is handed a mixer that an
    // earlier one has used.
    const auto mix = [&] {
        return std::make_shared<recording::MixedAudio>(std::make_shared<recording::AudioRecordingSession>(request));
    };
    return {.ours = recorderCost(frames, mix), .peer = recorderCost(frames, [] { return nullptr; })};
}

/// A stream that records a simulated camera at the camera's own rate.
class Filming {
public:
    explicit Filming(const simulation::CameraMode& mode)
    {
        const auto camera = simulation::CameraRig::install()->add({{mode}});
        // Painting the moving pattern would make the camera itself late now and then.
        camera->show(cameraPicture(0));
        m_stream.setCameraId(camera->id());
        m_stream.setResolution(static_cast<int>(mode.width), static_cast<int>(mode.height), static_cast<int>(mode.fps));
        if (!m_stream.startStream())
            throw std::runtime_error(m_stream.lastStartErrorJson().toStdString());
        // Lets the stream deliver ten frames first, so that its start-up falls outside the
        // recording.
        run(10);
        m_stream.startRecording(m_folder.filePath("clip.mp4").toStdString());
    }

    // Returns after that many frames, or early if the stream stops, without telling the two apart.
    // `frames` must be at least 1, since a count that starts at 0 never meets the test. The loop
    // is the context of both connections, so they end with it and leave no handler holding the
    // local count.
    void run(int frames)
    {
        QEventLoop loop;
        QObject::connect(&m_stream, &VideoStream::stopped, &loop, &QEventLoop::quit);
        QObject::connect(&m_stream, &VideoStream::finalFrameAvailable, &loop, [&] {
            if (--frames == 0)
                loop.quit();
        });
        loop.exec();
    }

    void record(int frames)
    {
        run(frames);
        if (!m_stream.isRecording())
            throw std::runtime_error("the recording ended early");
    }

private:
    QTemporaryDir m_folder;
    VideoStream m_stream;
};

/// From the last statistics before the stop, whose padding is repeats by design. It takes a quiet machine: a camera
/// thread that is held up for most of a frame has not kept its rate.
Comparison repeatedFrames()
{
    // Static because the log sink is a lambda without captures, and guarded because lines may be
    // logged from other threads.
    static Guarded<QString> statistics;
    const LogSink previous = setLogSink([](const char*, const std::string& line) {
        if (line.starts_with("Recording stats:"))
            statistics.set(QString::fromStdString(line));
        return true;
    });
    const auto restoreSink = qScopeGuard([&] { setLogSink(previous); });

    Filming filming({"NV12", kWidth, kHeight, kFps});
    filming.record(11 * kFps);
    const QString line = statistics.get();
    // Reads the number between the key and the next space: " next_output_slot=330 repeated=2"
    // gives 330 and 2, so the peer is 328. The space at the front of each key keeps it from
    // matching the end of a longer name. A missing key gives 0.
    const auto figure = [&](const char* key) { return line.section(key, 1).section(' ', 0, 0).toDouble(); };
    return {.ours = figure(" next_output_slot="), .peer = figure(" next_output_slot=") - figure(" repeated=")};
}

Comparison recordingMemory()
{
    // A small picture at 120 frames a second gets through 3000 frames in about 25 seconds.
    Filming filming({"NV12", 640, 360, 120});
    const auto nextFrame = [&] { filming.record(1); };
    filming.record(500);
    // The first reading waits for 500 frames, so buffers that fill up early are in both figures
    // and only later growth sets them apart.
    const double early = heapMegabytes(nextFrame);
    filming.record(2500);
    return {.ours = heapMegabytes(nextFrame), .peer = early};
}

const Row costRow({.name = "Encode and record 1080p30", .peer = "ffmpeg", .target = 1.1}, recordingCost);
const Row mixRow({.name = "Record 1080p30 with four microphones", .peer = "without sound", .target = 1.15}, mixingCost);
const Row repeatRow({.name = "Frames recorded at 1080p30", .peer = "without repeats", .unit = "fr"}, repeatedFrames);
const Row memoryRow(
    {.name = "Heap after 3000 recorded frames", .peer = "after 500 frames", .target = 1.05, .unit = "MB"},
    recordingMemory);

} // namespace
} // namespace rerovo_vuz::bench
