#pragma once

#include "base/qt_json.h"
#include "manager/multi_video_stream_manager.h"
#include "support/printers.h"
#include "support/signal_log.h"
#include "support/simulated_cameras.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {

using Manager = MultiVideoStreamManager;

MATCHER_P2(HasMember, key, value, "has \"" + std::string(key) + "\": " + testing::PrintToString(value))
{
    return parseJsonObject(arg).value(key) == QJsonValue(value);
}

class ManagerTest : public testing::Test {
protected:
    using Camera = std::shared_ptr<simulation::SimulatedCamera>;

    /// A plain picture of that brightness, 320 x 240 unless asked for 160 x 120.
    Camera add(const QString& sourceId, int grey = 128)
    {
        Camera camera = cameras.add({{"NV12", 320, 240, 30}, {"NV12", 160, 120, 30}},
                                    cv::Mat(16, 16, CV_8UC3, cv::Scalar::all(grey)));
        EXPECT_TRUE(manager->addSource(sourceId, QString::fromStdString(camera->id()), 320, 240, 30));
        return camera;
    }

    [[nodiscard]] bool runs(const QString& sourceId)
    {
        return eventually([&] { return manager->isSourceRunning(sourceId) && manager->receivedFrames(sourceId) > 0; });
    }

    [[nodiscard]] bool start(const QString& sourceId) { return manager->startSource(sourceId) && runs(sourceId); }

    /// The next frame of the source, which gets the focus.
    VideoFrame nextFrame(const QString& sourceId)
    {
        manager->setFocusedSource(sourceId);
        VideoFrame frame;
        EXPECT_TRUE(eventually([&] { return (frame = manager->takeLatestFocusedFrame(1)).isValid(); }));
        return frame;
    }

    /// Waits until the worker has done all that is queued. Needs a source.
    void settle()
    {
        const SignalLog probes(manager.get(), &Manager::sourceStartAvailabilityProbed);
        manager->probeSourceStartAvailability(manager->sourceIds().first());
        ASSERT_TRUE(probes.waitForCount(1));
    }

    /// Keeps the worker busy, so that whatever `queue` asks for is waiting when it goes on. Needs a source.
    void whileWorkerIsBusy(const std::function<void()>& queue)
    {
        const auto gate = std::make_shared<Gate>();
        const auto holder =
            QObject::connect(manager.get(), &Manager::sourceStartAvailabilityProbed, [gate] { gate->pass(); });
        manager->probeSourceStartAvailability(manager->sourceIds().first());
        EXPECT_TRUE(eventually([&] { return gate->isHolding(); }));
        QObject::disconnect(holder);
        queue();
        gate->open();
    }

    SimulatedCameras cameras;
    std::unique_ptr<Manager> manager = std::make_unique<Manager>();
    SignalLog<Manager, const QString&, const QString&, bool, quint64, const QString&> operations{
        manager.get(), &Manager::sourceOperationFinished};
    SignalLog<Manager, const QString&, const QString&> errors{manager.get(), &Manager::sourceError};
};

} // namespace rerovo_vuz::test
