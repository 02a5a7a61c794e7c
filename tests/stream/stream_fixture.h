#pragma once

#include "base/qt_json.h"
#include "camera/camera.h"
#include "stream/video_stream.h"
#include "support/log_capture.h"
#include "support/manual_timers.h"
#include "support/printers.h"
#include "support/signal_log.h"
#include "support/simulated_cameras.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {

/// A JSON document, as text, that has these members among others.
inline auto HasMembers(const QJsonObject& expected)
{
    const auto sameKeys = [expected](const QString& json) {
        const QJsonObject document = parseJsonObject(json);
        QJsonObject found;
        for (const QString& key : expected.keys())
            found.insert(key, document.value(key));
        return found;
    };
    return testing::ResultOf(sameKeys, expected);
}

inline QString member(const QString& json, const char* key)
{
    const QJsonValue value = parseJsonObject(json).value(key);
    return value.isObject() ? compactJson(value.toObject()) : value.toVariant().toString();
}

/// A stream that asks for 320 x 240, and a camera that offers it in three ways, and 160 x 120 in one.
class StreamFixture : public testing::Test {
protected:
    StreamFixture()
    {
        stream->setCameraId(camera->id());
        stream->setResolution(320, 240, 30);
    }

    /// Lets the operation queue and then this thread catch up with what has been asked so far.
    void settle() const
    {
        stream->camera();
        deliverPendingEvents();
    }

    VideoFrame nextFrame() const
    {
        VideoFrame frame;
        EXPECT_TRUE(eventually([&] { return (frame = stream->takeLatestFrame(consumer)).isValid(); }));
        return frame;
    }

    /// Until the first frame has had all its consequences.
    void startAndVerify() const
    {
        ASSERT_TRUE(stream->startStream());
        ASSERT_TRUE(eventually([&] { return stream->formatObservationStateJson() != "{}"; }));
        settle();
    }

    LogCapture log;
    ScopedAdapter<Timers, ManualTimers> manualTimers{timers(), std::make_shared<ManualTimers>()};
    SimulatedCameras cameras;
    const std::shared_ptr<simulation::SimulatedCamera> camera =
        cameras.add({{"MJPG", 320, 240, 30}, {"H264", 320, 240, 30}, {"NV12", 320, 240, 30}, {"YUY2", 160, 120, 30}});
    std::unique_ptr<VideoStream> stream = std::make_unique<VideoStream>();
    const quint64 consumer = stream->registerFrameConsumer();
    SignalLog<VideoStream> stops{stream.get(), &VideoStream::stopped};
    SignalLog<VideoStream, const QString&> startFailures{stream.get(), &VideoStream::streamStartFailed};
};

} // namespace rerovo_vuz::test
