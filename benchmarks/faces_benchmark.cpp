/*
 * Checks that face detection does not slow a stream down, by counting the frames published in ten
 * seconds without it and then with it. The ratio may reach 1 / 0.99: 300 frames against 298 pass,
 * 300 against 296 do not.
 */
#include "comparison.h"

#include "platform/simulated/camera_rig.h"
#include "stream/video_stream.h"

#include <QEventLoop>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFps = 30;
constexpr auto kDuration = 10s;

double framesPublished(bool detecting)
{
    const auto camera = simulation::CameraRig::install()->add({{{"NV12", kWidth, kHeight, kFps}}},
                                                              cv::imread(TEST_DATA "/astronaut.jpg"));
    // The slot below is connected without a context object, so it runs on whichever thread emits
    // the signal.
    std::atomic<int> frames = 0;
    int faces = 0;
    // Declared after the counters, which its slots hold by reference, so that it is destroyed
    // first.
    VideoStream stream;
    stream.setCameraId(camera->id());
    stream.setFaceDetect(detecting, FACE_MODEL);
    QObject::connect(&stream, &VideoStream::finalFrameAvailable, [&] { ++frames; });
    QObject::connect(&stream, &VideoStream::faceDetectStateChanged,
                     [&](const QList<QRect>& boxes) { faces += static_cast<int>(boxes.size()); });
    if (!stream.startStream())
        throw std::runtime_error(stream.lastStartErrorJson().toStdString());

    QEventLoop loop;
    QTimer::singleShot(kDuration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    // A detector that found nothing may not have run at all, and the comparison would then prove
    // nothing.
    if (detecting && faces == 0)
        throw std::runtime_error("no face was found");
    return frames;
}

// The other way round than a cost, so that less is better here too.
const Row row(
    {.name = "Frames published without face detection", .peer = "with it", .target = 1 / 0.99, .unit = "frames"},
    [] { return Comparison{.ours = framesPublished(false), .peer = framesPublished(true)}; });

} // namespace
} // namespace rerovo_vuz::bench
