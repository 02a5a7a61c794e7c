/*
 * Measures the stream's own work on a frame between the camera callback and its announcement, and
 * whether its heap grows as frames pass. Both use a simulated camera and a single registered
 * consumer, and wait in an event loop until enough frames have been announced. The timing hooks
 * into the camera's samples and compares medians, while the memory rows read the heap after 100
 * and 1000 frames, with the consumer taking frames or leaving them.
 */
#include "comparison.h"

#include "frames/nv12.h"
#include "platform/simulated/camera_rig.h"
#include "stream/video_stream.h"

#include <QEventLoop>

#include <algorithm>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFps = 240;

/// A stream on a fast simulated camera, with one consumer.
class Streaming {
public:
    explicit Streaming(const char* format)
        : camera(simulation::CameraRig::install()->add({{{format, kWidth, kHeight, kFps}}}, cameraPicture(0)))
    {
        stream.setCameraId(camera->id());
        stream.setResolution(kWidth, kHeight, kFps);
    }

    // Nothing here stops the stream between runs, so on later calls startStream has to succeed on
    // a stream that is already running. A stop ends the loop with 1 and so becomes an exception.
    void run(int frames, bool takeThem)
    {
        QEventLoop loop;
        QObject::connect(&stream, &VideoStream::stopped, &loop, [&] { loop.exit(1); });
        QObject::connect(&stream, &VideoStream::finalFrameAvailable, &loop, [&] {
            if (takeThem)
                stream.takeLatestFrame(m_consumer);
            if (--frames == 0)
                loop.quit();
        });
        if (!stream.startStream() || loop.exec() != 0)
            throw std::runtime_error(stream.lastStartErrorJson().toStdString());
    }

    const std::shared_ptr<simulation::SimulatedCamera> camera;
    VideoStream stream;

private:
    // Declared after `stream` because members are initialised in that order and this one calls
    // into it.
    const quint64 m_consumer = stream.registerFrameConsumer();
};

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values, the third of four, and an empty list throws from `at`.
double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values.at(values.size() / 2);
}

/// Both are timed on the capture thread, on alternate frames, so that they meet the same caches.
Comparison callbackToMailbox()
{
    struct Timings {
        std::vector<std::uint8_t> destination = std::vector<std::uint8_t>(nv12ByteCount(kWidth, kHeight));
        int frames = 0;
        double start = 0;
        Guarded<std::vector<double>> ours;
        Guarded<std::vector<double>> copies;

        // `start` is a reading of one thread's CPU time, so this must run on the thread that took
        // it.
        void note(Guarded<std::vector<double>>& costs) const
        {
            costs.with([cost = threadCpuMilliseconds() - start](auto& all) { all.push_back(cost); });
        }
    };
    const auto timings = std::make_shared<Timings>();

    Streaming streaming("NV12");
    // Odd samples go on to the stream and are timed when the frame is announced. Even ones are
    // copied and timed here, then lose their buffer, so the stream has no picture to process. A
    // sample that arrives without a buffer does not advance the count.
    streaming.camera->faults().alterSample.set([timings](platform::Sample& sample) {
        const bool copyInstead = sample.buffer && ++timings->frames % 2 == 0;
        timings->start = threadCpuMilliseconds();
        if (copyInstead) {
            std::ranges::copy(platform::BufferLock(*sample.buffer).bytes(), timings->destination.begin());
            timings->note(timings->copies);
            sample.buffer = nullptr;
        }
    });
    QObject::connect(&streaming.stream, &VideoStream::finalFrameAvailable, [timings] { timings->note(timings->ours); });
    streaming.run(300, true);
    return {median(timings->ours.get()), median(timings->copies.get())};
}

// The same stream runs throughout, so the early reading already contains its start-up allocations.
// Each reading is given a callback that runs one more frame.
Comparison memoryGrowth(bool takeFrames)
{
    Streaming streaming("MJPG");
    const auto nextFrame = [&] { streaming.run(1, takeFrames); };
    streaming.run(100, takeFrames);
    const double early = heapMegabytes(nextFrame);
    streaming.run(900, takeFrames);
    return {.ours = heapMegabytes(nextFrame), .peer = early};
}

const Row copyRow({.name = "Capture callback to mailbox", .peer = "one plain copy", .target = 2.0}, callbackToMailbox);

const Row takenRow({.name = "Heap after 1000 frames, taken", .peer = "after 100 frames", .target = 1.05, .unit = "MB"},
                   [] { return memoryGrowth(true); });
const Row leftRow(
    {.name = "Heap after 1000 frames, not taken", .peer = "after 100 frames", .target = 1.05, .unit = "MB"},
    [] { return memoryGrowth(false); });

} // namespace
} // namespace rerovo_vuz::bench
