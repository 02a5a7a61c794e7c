#include "clip.h"

#include "base/logging.h"
#include "effects/effect_pipeline.h"
#include "platform/simulated/camera_rig.h"
#include "stream/video_stream.h"
#include "support/effect_files.h"

#include <QEventLoop>
#include <QTimer>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <limits>

namespace {

thread_local std::size_t allocationsOfThread = 0;

} // namespace

// Every allocation of C++, Qt and OpenCV passes through here, or brings one along that does.
extern "C" void* __libc_malloc(std::size_t bytes); // NOLINT(bugprone-reserved-identifier)
extern "C" [[gnu::visibility("default")]] void* malloc(std::size_t bytes) noexcept
{
    ++allocationsOfThread;
    return __libc_malloc(bytes);
}

namespace rerovo_vuz::bench {
namespace {

using namespace bytedance_cv;

constexpr int kFrames = 20;

/// A moving subject with a soft edge, over a third of a noisy and unevenly lit green backdrop.
cv::Mat studioPicture(int number)
{
    const cv::Mat corners =
        (cv::Mat3b(2, 2) << cv::Vec3b(66, 185, 8), cv::Vec3b(60, 172, 2), cv::Vec3b(56, 165, 0), cv::Vec3b(50, 150, 0));
    cv::Mat backdrop;
    cv::resize(corners, backdrop, {kWidth, kHeight});
    cv::Mat noise(backdrop.size(), CV_8UC3);
    cv::RNG(number + 1).fill(noise, cv::RNG::UNIFORM, 0, 12);

    cv::Mat1f cover(backdrop.size(), 0);
    cv::ellipse(cover, {kWidth / 2 + 4 * number, kHeight}, {kWidth / 4, kHeight * 7 / 8}, 0, 0, 360, 1, cv::FILLED);
    cv::blur(cover, cover, {9, 9});
    const cv::Mat subject = cameraPicture(number) / 2 + cv::Scalar(40, 40, 90);
    cv::Mat picture;
    cv::blendLinear(subject, backdrop + noise, cover, 1 - cover, picture);
    return picture;
}

/// From NV12 to NV12, as a stream without a GPU does it, on the calling thread alone.
double costOnCpu(const Clip& clip, AnalysisInput input, const QString& status)
{
    EffectPipeline pipeline;
    pipeline.disableGpu();
    return threadCostPerFrame(kFrames, [&] {
        for (const cv::Mat& frame : clip.frames) {
            input.setNv12Frame(frame);
            if (pipeline.process(input, {}).status != status)
                throw std::runtime_error("the stage did not run");
        }
    });
}

AnalysisInput automaticKey(const test::EffectFiles& files)
{
    return {.greenScreenEnabled = true,
            .greenScreen = {.autoColor = true},
            .backgroundImagePath = files.image("background.bmp", cameraPicture(0))};
}

/// The least wall time per frame over a few runs, with all of OpenCV's threads.
double wallTimeOnCpu(const Clip& clip, AnalysisInput input, const QString& status)
{
    constexpr int kRuns = 3;
    EffectPipeline pipeline;
    pipeline.disableGpu();
    double least = std::numeric_limits<double>::infinity();
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (const cv::Mat& frame : clip.frames) {
            input.setNv12Frame(frame);
            if (pipeline.process(input, {}).status != status)
                throw std::runtime_error("the stage did not run");
        }
        least = std::min(least,
                         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return least / static_cast<double>(clip.frames.size());
}

/// What a 30 fps camera leaves for each frame.
constexpr double kCameraFrameMs = 1000.0 / 30;

/// OpenCV's threads held to one while it lives, as the peer's are.
class OneThread {
public:
    OneThread() { cv::setNumThreads(1); }
    ~OneThread() { cv::setNumThreads(m_threads); }
    OneThread(const OneThread&) = delete;
    OneThread& operator=(const OneThread&) = delete;

private:
    const int m_threads = cv::getNumThreads();
};

Comparison colourTable()
{
    const test::EffectFiles files;
    const Clip clip(kFrames, cameraPicture);
    const AnalysisInput input{.filterPath = files.cube("table.cube", 33, test::warmTable), .filterIntensity = 1};
    const QString filter = "format=rgb24,lut3d=file=%1:interp=trilinear,format=nv12";
    return {
        .ours =
            [&] {
                const OneThread one;
                return costOnCpu(clip, input, "ok_cpu_lut_filter");
            }(),
        .peer = ffmpegCostPerFrame(kFrames, clip.ffmpegInput(),
                                   {"-filter_threads", "1", "-vf", filter.arg(input.filterPath.c_str())}),
    };
}

/// With all cores, as a stream runs it, against the time that a 30 fps camera leaves for each frame.
Comparison colourTableWallTime()
{
    const test::EffectFiles files;
    const Clip clip(kFrames, cameraPicture);
    const AnalysisInput input{.filterPath = files.cube("table.cube", 33, test::warmTable), .filterIntensity = 1};
    return {.ours = wallTimeOnCpu(clip, input, "ok_cpu_lut_filter"), .peer = kCameraFrameMs};
}

Comparison greenScreen()
{
    const test::EffectFiles files;
    const Clip clip(kFrames, studioPicture);
    const AnalysisInput input = automaticKey(files);
    // The background is decoded and converted once, as ours is.
    const QString graph = "movie=%1,format=yuv420p,loop=-1:1[behind];"
                          "[0]chromakey=0x00b140:0.09:0.03,despill=green[keyed];"
                          "[behind][keyed]overlay=shortest=1,format=nv12";
    return {
        .ours =
            [&] {
                const OneThread one;
                return costOnCpu(clip, input, "ok_cpu_chroma");
            }(),
        .peer = ffmpegCostPerFrame(
            kFrames, clip.ffmpegInput(),
            {"-filter_complex_threads", "1", "-filter_complex", graph.arg(input.backgroundImagePath.c_str())}),
    };
}

/// With all cores, against the time that a 30 fps camera leaves for each frame.
Comparison greenScreenWallTime()
{
    const test::EffectFiles files;
    const Clip clip(kFrames, studioPicture);
    return {.ours = wallTimeOnCpu(clip, automaticKey(files), "ok_cpu_chroma"), .peer = kCameraFrameMs};
}

/// Set when the library says that it keyed a frame on the CPU.
std::atomic<bool> keyedOnCpu = false;

/// Frames that a stream keys on the CPU while a 30 fps camera films a studio. Keeping shadows is a setting that only
/// the CPU keyer knows, so the stream takes that road although there is a GPU.
Comparison greenScreenStream()
{
    constexpr int kCameraFps = 30;
    constexpr int kShadowKeep = 5;
    constexpr auto kWarmUp = std::chrono::seconds(1);
    constexpr auto kDuration = std::chrono::seconds(5);
    const test::EffectFiles files;
    const auto camera =
        simulation::CameraRig::install()->add({{{"NV12", kWidth, kHeight, kCameraFps}}}, studioPicture(0));
    VideoStream stream;
    stream.setCameraId(camera->id());
    stream.setResolution(kWidth, kHeight, kCameraFps);
    stream.setVirtualBackgroundImage(files.image("background.bmp", cameraPicture(0)));
    stream.setVirtualBackgroundGreenScreenAutoColor(true);
    stream.setVirtualBackgroundGreenScreenUniformParam(kShadowKeep, 0.3f);
    stream.setVirtualBackgroundGreenScreen(true);
    int frames = 0;
    QObject::connect(&stream, &VideoStream::finalFrameAvailable, [&] { ++frames; });
    keyedOnCpu = false;
    const LogSink previous = setLogSink([](const char*, const std::string& message) {
        if (message.find("status=ok_cpu_chroma") != std::string::npos)
            keyedOnCpu = true;
        return true;
    });
    if (!stream.startStream())
        throw std::runtime_error(stream.lastStartErrorJson().toStdString());

    QEventLoop loop;
    QTimer::singleShot(kWarmUp, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const int before = frames;
    QTimer::singleShot(kDuration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    setLogSink(previous);
    if (!keyedOnCpu)
        throw std::runtime_error("the stream did not key on the CPU");
    const double seconds = std::chrono::duration<double>(kDuration).count();
    return {.ours = kCameraFps * seconds, .peer = static_cast<double>(frames - before)};
}

Comparison greenScreenAllocations()
{
    const test::EffectFiles files;
    const Clip clip(kFrames, studioPicture);
    AnalysisInput input = automaticKey(files);
    ChromaKeyStage stage;
    stage.setGpuEnabled(false);
    const auto allocationsOfClip = [&] {
        const std::size_t before = allocationsOfThread;
        for (const cv::Mat& frame : clip.frames) {
            input.setNv12Frame(frame);
            if (!stage.processNv12(input, input.nv12()).valid)
                throw std::runtime_error("the stage did not run");
        }
        return static_cast<double>(allocationsOfThread - before);
    };
    if (allocationsOfClip() == 0)
        throw std::runtime_error("allocations are not being counted");
    return {.ours = allocationsOfClip(), .peer = kFrames};
}

const Row table({.name = "Colour table on the CPU", .peer = "ffmpeg", .target = 0.3, .rounds = 3}, colourTable);
const Row tableWall(
    {.name = "Colour table on the CPU, all cores", .peer = "30 fps camera", .target = 1.0, .unit = "ms wall"},
    colourTableWallTime);
const Row key({.name = "Green screen on the CPU", .peer = "ffmpeg", .target = 0.35}, greenScreen);
const Row keyWall(
    {.name = "Green screen on the CPU, all cores", .peer = "30 fps camera", .target = 1.0, .unit = "ms wall"},
    greenScreenWallTime);
// The other way round than a cost, so that less is better here too: 27 keyed frames a second or more.
const Row keyStream({.name = "Green screen stream on the CPU, 30 fps camera",
                     .peer = "keyed frames",
                     .target = 30.0 / 27,
                     .unit = "frames"},
                    greenScreenStream);
const Row keyAllocations({.name = "Green screen on the CPU, allocations", .peer = "frames", .target = 0, .unit = "x"},
                         greenScreenAllocations);

} // namespace
} // namespace rerovo_vuz::bench
