/*
 * Follows the automatic turning of the picture from the roll that a simulated pan-tilt camera
 * reports. The scene is white above and black below, so the delivered pixels show whether the
 * picture really stands upright, apart from what signals and JSON documents claim. Some tests
 * block the operation queue or an important worker, or make the driver hang, to check that
 * orientation changes are not lost and that frames and stops still get through.
 */
#include "frames/conversion.h"
#include "platform/simulated/faulty_threads.h"
#include "stream/stream_fixture.h"

#include <opencv2/core.hpp>

namespace rerovo_vuz::test {
namespace {

using testing::FieldsAre;

/// A pan-tilt camera, lying on its side, that looks at a white sky over black ground.
class AutomaticOrientation : public StreamFixture {
protected:
    AutomaticOrientation()
    {
        cv::Mat scene(240, 320, CV_8UC3, cv::Scalar::all(0));
        scene.rowRange(0, 120) = cv::Scalar::all(255);
        panTilt->show(scene);
        // Two degrees off a quarter turn, so that the raw roll of 272 and the rotation of 270 made
        // from it can be told apart.
        panTilt->mount().setRoll(272);
        stream->setCameraId(panTilt->id());
        stream->setAutoCameraOrientationEnabled(true);
    }

    bool becomesUpright() const
    {
        return eventually([&] {
            const VideoFrame frame = stream->takeLatestFrame(consumer);
            // The camera delivers 320x240, so a width of 240 means that a quarter turn has been
            // applied.
            if (!frame.isValid() || frame.width() != 240)
                return false;
            const cv::Mat picture = nv12ToBgr(frame.data().constData(), frame.width(), frame.height());
            // The edge between white and black lies at row 160 of 320, and the rows from 140 to
            // 179 are left out around it. A picture turned the wrong way has black on top and
            // fails.
            return cv::mean(picture.rowRange(0, 140))[0] > 240 && cv::mean(picture.rowRange(180, 320))[0] < 15;
        });
    }

    /// Calls `calls` while the operation queue is held up.
    void behindABusyQueue(const std::function<void()>& calls) const
    {
        Gate gate;
        // Connected without a context object, so the slot runs on the thread that emits the signal
        // and holds up the queue there until the gate opens.
        const auto holding = QObject::connect(stream.get(), &VideoStream::formatRequestFinished, [&] { gate.pass(); });
        stream->requestSourceFormat("r", 320, 240, 30, VideoSourceCodec::Automatic, SourceFormatMatchPolicy::Exact);
        EXPECT_TRUE(eventually([&] { return gate.isHolding(); }));
        calls();
        gate.open();
        settle();
        // The slot refers to the local gate, so it has to be disconnected before this function
        // returns.
        QObject::disconnect(holding);
    }

    const std::shared_ptr<simulation::SimulatedCamera> panTilt =
        cameras.rig().add(simulation::CameraModel::withPanTilt());
    SignalLog<VideoStream, int, int, quint64> changes{stream.get(), &VideoStream::cameraOrientationChanged};
};

TEST_F(AutomaticOrientation, TurnsThePictureUprightUntilTheHostTakesOver)
{
    ASSERT_TRUE(stream->startStream());
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_THAT(changes.last(), FieldsAre(272, 270, 1));
    EXPECT_TRUE(becomesUpright());
    EXPECT_THAT(VideoStream::cameraOrientationStateJson(panTilt->id().c_str()),
                HasMembers({{"valid", true}, {"raw_roll", 272}, {"rotation", 270}, {"revision", 1}}));

    // The second task replaces the first.
    behindABusyQueue([&] {
        stream->setAutoCameraOrientationEnabled(false);
        stream->setAutoCameraOrientationEnabled(true);
    });
    // Drops the frame from before, which was upright too and would prove nothing.
    stream->clearFrame();
    EXPECT_TRUE(becomesUpright());

    stream->setCameraRotationMode(false, 180);
    settle();
    // A rotation set by the host is reported with the same value as roll and rotation, and with
    // revision 0.
    EXPECT_THAT(changes.last(), FieldsAre(180, 180, 0));
    EXPECT_EQ(stream->camera()->faceRequests().faceDetectRotation(), 180);
}

TEST_F(AutomaticOrientation, ATurnWhileItWasBrieflyOffIsNotMissed)
{
    panTilt->mount().setRoll(0);
    ASSERT_TRUE(stream->startStream());
    ASSERT_TRUE(changes.waitForCount(1));

    behindABusyQueue([&] {
        stream->setAutoCameraOrientationEnabled(false);
        panTilt->mount().setRoll(270);
        // The new roll must be known before the automatic mode is switched on again. From then on
        // no further change comes, so the stream has to take up the current state.
        EXPECT_TRUE(eventually([&] {
            return member(VideoStream::cameraOrientationStateJson(panTilt->id().c_str()), "rotation") == "270";
        }));
        stream->setAutoCameraOrientationEnabled(true);
    });
    EXPECT_TRUE(becomesUpright());
}

TEST_F(AutomaticOrientation, AnEffectWorkerThatCannotStartCostsNeitherTheNewsNorTheStop)
{
    // With the automatic mode off, the stream starts before the thread fault is in place, and the
    // effect worker is first needed when the mode is switched on.
    stream->setAutoCameraOrientationEnabled(false);
    ASSERT_TRUE(stream->startStream());
    const ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
    threads->failStart("effect-worker");

    stream->setAutoCameraOrientationEnabled(true);
    ASSERT_TRUE(changes.waitForCount(1));
    EXPECT_TRUE(log.waitFor("Follow camera orientation failed"));
    // The face workers learn the rotation even though the picture itself could not be turned.
    EXPECT_EQ(stream->camera()->faceRequests().faceDetectRotation(), 270);
    stream->stopStream();

    threads->clearFaults();
    ASSERT_TRUE(stream->startStream());
    EXPECT_TRUE(becomesUpright());
}

TEST_F(AutomaticOrientation, TheSlotMayStopTheStream)
{
    // The slot runs on the emitting thread, so the stream is stopped from within its own
    // notification and must not wait for that notification to end.
    QObject::connect(stream.get(), &VideoStream::cameraOrientationChanged, [this] { stream->stopStream(); });
    ASSERT_TRUE(stream->startStream());
    EXPECT_TRUE(stops.waitForCount(1));
}

TEST_F(AutomaticOrientation, AStuckDriverHoldsUpNeitherFramesNorTheStop)
{
    panTilt->control().setFaults({.stuck = true});
    ASSERT_TRUE(stream->startStream());
    // Only when the hanging call has been given up is it certain that the frames below arrive in
    // spite of it.
    ASSERT_TRUE(log.waitFor("KS I/O quarantined"));
    nextFrame();
    nextFrame();
    stream->stopStream();

    panTilt->control().setFaults({});
    // A new start reads the orientation again, so the earlier hang does not last beyond the stop.
    ASSERT_TRUE(stream->startStream());
    EXPECT_TRUE(becomesUpright());
}

} // namespace
} // namespace rerovo_vuz::test
