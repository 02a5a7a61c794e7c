/*
 * Compares the CPU time that one delivered frame costs with eight cameras and with one, so the
 * figure shows what each further source adds. Frames from the sources run down one shared counter,
 * and the last one ends the event loop that the benchmark waits in. One untimed batch goes first,
 * so start-up stays out of the measurement.
 */
#include "comparison.h"

#include "manager/multi_video_stream_manager.h"
#include "platform/simulated/camera_rig.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <stdexcept>

namespace rerovo_vuz::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kFps = 30;

/// The whole process's CPU time for each frame that reaches the manager, from that many 720p cameras.
double managedCostPerFrame(int sourceCount)
{
    const auto rig = simulation::CameraRig::install();
    QEventLoop loop;
    std::atomic<int> framesLeft = 0;
    MultiVideoStreamManager manager;
    for (int index = 0; index < sourceCount; ++index) {
        const auto camera = rig->add({{{"NV12", 1280, 720, kFps}}}, cameraPicture(index));
        manager.addSource(QString::number(index), QString::fromStdString(camera->id()), 1280, 720, kFps);
    }
    // Without a context object the lambda runs on whichever thread emits, hence the atomic counter
    // and the queued quit.
    QObject::connect(&manager, &MultiVideoStreamManager::sourceFrameAvailable, [&] {
        if (--framesLeft == 0)
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(60s, &loop, [&] { loop.exit(1); });

    // Two seconds' worth from every source: 480 frames for eight, 60 for one.
    const int frames = 2 * kFps * sourceCount;
    const auto receiveFrames = [&] {
        framesLeft = frames;
        if (loop.exec() != 0)
            throw std::runtime_error("The sources sent too few frames");
    };
    manager.startAll();
    receiveFrames();
    return costPerFrame(frames, receiveFrames);
}

const Row row({.name = "Manager, eight 720p sources", .peer = "one source", .target = 1.25},
              [] { return Comparison{.ours = managedCostPerFrame(8), .peer = managedCostPerFrame(1)}; });

} // namespace
} // namespace rerovo_vuz::bench
