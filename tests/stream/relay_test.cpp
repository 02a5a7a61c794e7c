/*
 * Gives a stream its settings and emits signals in its camera's name, then checks what reaches the
 * camera object and what the stream publishes. With the device silent, a test decides what arrives
 * and in which order; one test switches the device on again. Settings go down from the stream to
 * its current camera object, while frames, effect states and face news come up from it and count
 * only while they are current. Calls to settle mark where pending work must be done before the
 * next step, and their absence is sometimes the point.
 */
#include "stream/stream_fixture.h"

#include <cmath>

// The camera is silent here, and the tests emit its workers' signals themselves.

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

class Relay : public StreamFixture {
protected:
    Relay() { camera->setSilent(true); }

    void emitProcessedFrame(const QByteArray& pixels, int pixelFormat = 2) const
    {
        emit stream->camera()->finalFrameWithOrientation(pixels, 2, 2, pixelFormat, 0, true, false, 0);
    }

    void emitFace(const QRect& box) const
    {
        // The same box goes out in both lists. Pending events are delivered before returning, so a
        // caller can read the signal logs at once.
        emit stream->camera()->lightLinkageFaceAnalyticsChanged({box}, {box}, 0, 2, 2, "crop");
        deliverPendingEvents();
    }
};

TEST_F(Relay, SettingsAreSanitisedAndReachEveryNewCamera)
{
    // Out-of-range input is mapped, not refused: mode 7 becomes 0, an intensity that is not a
    // number becomes 0.5, and the colour (-5, 300, 128) is clamped to (0, 255, 128).
    stream->setBeautyWhitenMode(7);
    stream->setVirtualBackgroundFilter("table.cube", NAN);
    stream->setVirtualBackgroundGreenScreenColor(-5, 300, 128);
    stream->setVirtualBackgroundGreenScreenBackgroundEnabled(false);
    stream->setFinalFrameTransform(true, false, -90);
    // 450 wraps to 90. The 45 that follows is no quarter turn and leaves the 90 in place. In the
    // same way -90 becomes 270 below.
    stream->setCameraRotation(450);
    stream->setCameraRotation(45);
    stream->setFaceDetectRotation(-90);
    // The box at (10, 20), 30 wide and 40 high, arrives as bottom 60, right 40, top 20, left 10.
    stream->setLightLinkageSelectedFaceTarget(2, {10, 20, 30, 40});

    // Nothing is set again between the rounds, so the second session shows that the stream itself
    // keeps the settings.
    for (int start = 0; start < 2; ++start) {
        ASSERT_TRUE(stream->startStream());
        const std::shared_ptr<Camera> bound = stream->camera();
        const EffectRequestSnapshot request = bound->effectRequestSnapshot();
        const GreenScreenSettings key = bound->virtualBackgroundGreenScreenSettings();
        EXPECT_EQ(request.beauty.whitenMode, 0);
        EXPECT_EQ(std::tie(request.filterPath, request.filterIntensity), std::tuple("table.cube", 0.5f));
        EXPECT_EQ(std::tie(key.keyRed, key.keyGreen, key.keyBlue), std::tuple(0, 255, 128));
        EXPECT_FALSE(request.greenScreenBackgroundEnabled);
        EXPECT_EQ(std::tie(request.rotation, request.finalFlipHorizontal, request.finalRotation),
                  std::tuple(90, true, 270));
        EXPECT_EQ(bound->faceRequests().faceDetectRotation(), 270);
        EXPECT_EQ(bound->faceRequests().tiltDivisor, 15);
        EXPECT_EQ(bound->lightLinkageSelectedFaceTarget(), (FaceTargetSnapshot{{60, 40, 20, 10}, 2, true}));
        stream->stopStream();
    }
}

TEST_F(Relay, SettersReturnDuringABlockedStartAndClearingLeavesNothingOn)
{
    // The start stays blocked until this thread lets it go below. A setter that waited for the
    // start would therefore hang the test.
    camera->holdStart(true);
    stream->requestStart();
    ASSERT_TRUE(eventually([&] { return camera->isHoldingStart(); }));
    stream->setFaceMode(1, 0.5f);
    stream->setVirtualBackgroundGreenScreenBackgroundEnabled(false);
    stream->setCameraRotationMode(false, 90);
    // The angle 0 given here does not displace the 90 from the call before.
    stream->setCameraRotationMode(true, 0);
    camera->holdStart(false);
    // Asking for the camera waits for the operation queue, so the start is over by the time the
    // values are read.
    EXPECT_EQ(stream->camera()->beautySettings().faceMode, 1);
    EXPECT_EQ(stream->camera()->effectRequestSnapshot().rotation, 90) << "the stream waits for rotated frames";

    stream->clearVirtualBackground();
    const EffectRequestSnapshot request = stream->camera()->effectRequestSnapshot();
    EXPECT_EQ(request.beauty, BeautyEffectSettings());
    // Compared with the stream's own getter, so that the two sides cannot drift apart, whatever
    // the value after clearing.
    EXPECT_EQ(request.greenScreenBackgroundEnabled, stream->virtualBackgroundGreenScreenBackgroundEnabled());
}

TEST_F(Relay, OnlyTheNewestCurrentProcessedFrameIsPublished)
{
    SignalLog frames(stream.get(), &VideoStream::frameReceived);
    stream->setBeautyParams(1, 0.5f, 0, 0);
    ASSERT_TRUE(stream->startStream());

    // Both frames are emitted before this thread delivers events, so the second supersedes the
    // first. The change of strength from 0.5 to 0.6 does not invalidate the one waiting.
    emitProcessedFrame("first.");
    emitProcessedFrame("second");
    stream->setBeautyParams(1, 0.6f, 0, 0);
    settle();

    emitProcessedFrame("switch");
    // Unlike a new strength, switching an effect on makes the waiting frame outdated, and it is
    // dropped.
    stream->setReshapeEnabled(true);
    settle();
    emitProcessedFrame("RGBA..", 4);
    settle();
    // Five bytes, where the published 2 x 2 frame has six. The frame before had six but another
    // pixel format, and neither gets through.
    emitProcessedFrame("short");
    settle();
    // Still waiting when the stream stops, so its session is over before it could be published.
    emitProcessedFrame("ending");
    stream->stopStream();
    settle();

    EXPECT_THAT(frames.all(), ElementsAre(FieldsAre("second", 2, 2)));
}

TEST_F(Relay, EffectStateCarriesItsSessionAndEndsWithIt)
{
    SignalLog states(stream.get(), &VideoStream::effectRuntimeStateChanged);
    ASSERT_TRUE(stream->startStream());
    // No settle follows: the state is taken in, with camera and generation added, before the emit
    // returns.
    emit stream->camera()->effectRuntimeStateChanged(R"({"state":"active"})");

    EXPECT_THAT(stream->effectRuntimeStateJson(),
                HasMembers({{"state", "active"}, {"camera_id", camera->id().c_str()}, {"stream_generation", "1"}}));
    EXPECT_THAT(states.last(), FieldsAre(stream->effectRuntimeStateJson()));
    stream->stopStream();
    EXPECT_EQ(stream->effectRuntimeStateJson(), "");
}

TEST_F(Relay, FaceNewsCountsOnlyForTheCurrentRequestAndSession)
{
    SignalLog toggles(stream.get(), &VideoStream::faceDetectToggled);
    SignalLog documents(stream.get(), &VideoStream::faceDetectLifecycleChanged);
    SignalLog boxes(stream.get(), &VideoStream::faceDetectStateChanged);
    // The comma makes the pending news arrive first, and only then is the last document read.
    const auto latest = [&] { return settle(), std::get<0>(documents.last()); };

    stream->setFaceDetect(true, "/x/m.bin");
    EXPECT_THAT(latest(), HasMembers({{"request_id", 1},
                                      {"state", "waiting_for_stream"},
                                      {"reason", "request_accepted"},
                                      {"model_name", "m.bin"}}));
    // Accepting a request is not yet a toggle, since without a stream the detector has not
    // started.
    EXPECT_EQ(toggles.count(), 0u);

    ASSERT_TRUE(stream->startStream());
    settle();
    // From here on the log holds only the boxes that this test emits.
    boxes.clear();
    const std::shared_ptr<Camera> bound = stream->camera();
    // Only the first of these three counts: the second names request 9 while 1 is current, and the
    // third reports detection off while the host wants it on. The timings read below are therefore
    // those of the first, with -5 raised to 0.
    emit bound->faceDetectLifecycleChanged(1, "ready", "", "mine", -5, 12, 0, 0);
    emit bound->faceDetectLifecycleChanged(9, "ready", "", "another request", 0, 0, 0, 0);
    emit bound->faceDetectLifecycleChanged(1, "disabled", "", "against the host's wish", 0, 0, 0, 0);
    emit bound->faceDetectStateChanged({QRect(1, 2, 3, 4)}, "in time");
    EXPECT_THAT(member(latest(), "timings_ms"), HasMembers({{"model_validation", 0}, {"sdk_initialization", 12}}));

    // Emitted like the box before, but the stream stops before the event is delivered, so it is
    // never published.
    emit bound->faceDetectStateChanged({QRect(1, 2, 3, 4)}, "late");
    stream->stopStream();
    // The start made generation 1 and the stop generation 2.
    EXPECT_THAT(latest(), HasMembers({{"reason", "stream_generation_changed"}, {"native_generation", 2}}));
    EXPECT_THAT(boxes.all(), ElementsAre(FieldsAre(testing::SizeIs(1), "in time")));

    stream->setFaceDetect(false, "");
    EXPECT_THAT(latest(), HasMembers({{"request_id", 2}, {"state", "disabled"}, {"reason", "disabled_by_request"}}));
}

TEST_F(Relay, ACommittedFaceOutlivesRestartsAndIsScaledOnlyWhenFramesChangeSize)
{
    SignalLog states(stream.get(), &VideoStream::lightLinkageFaceTargetStateChangedV2);
    const QRect face(40, 20, 80, 100);
    camera->setSilent(false);
    stream->setResolution(640, 480, 30); // The camera gives 320 x 240.
    SignalLog analytics(stream.get(), &VideoStream::lightLinkageFaceAnalyticsChangedV3);
    stream->setFaceDetect(true, "a model that is not there");
    startAndVerify();
    emitFace(face);
    EXPECT_TRUE(stream->commitLightLinkageFaceTarget(1, std::get<1>(analytics.last()), 1));
    // The request id has been used, so the repeat is rejected, while the target from the first
    // commit stays locked.
    EXPECT_FALSE(stream->commitLightLinkageFaceTarget(1, std::get<1>(analytics.last()), 1));

    stream->stopStream();
    // Frames have the same size as before the restart, so the target is bound again without
    // scaling.
    ASSERT_TRUE(stream->startStream());
    nextFrame();
    settle();
    emitFace(face);
    stream->setResolution(160, 120, 30);
    // From 320 x 240 to 160 x 120 halves the box: bottom 120, right 120, top 20, left 40 become
    // 60, 60, 10, 20.
    EXPECT_EQ(stream->camera()->lightLinkageSelectedFaceTarget(), (FaceTargetSnapshot{{60, 60, 10, 20}, 0, true}));
    EXPECT_TRUE(stream->rebindLightLinkageFaceTarget(5, 1, 2));

    // Once a frame shows the real size, the running camera has the box for that, not for the size asked for.
    stream->setResolution(640, 480, 30);
    // Scaling to the 640 x 480 asked for would give 240, 240, 40, 80. The frames are still 320 x
    // 240, which gives these values once one has been seen.
    EXPECT_TRUE(eventually([&] {
        return stream->camera()->lightLinkageSelectedFaceTarget() == FaceTargetSnapshot{{120, 120, 20, 40}, 0, true};
    }));
    stream->clearLightLinkageFaceTarget(3);

    // The first number is the generation. It rises by two with each restart, one for the stop and
    // one for the start, hence 1, 3, 5, 7. The second is the id of the request concerned.
    EXPECT_THAT(states.all(), ElementsAre(FieldsAre(1, 1, 1, "locked", "selection_committed"),
                                          FieldsAre(1, 1, 1, "rejected_stale", "duplicate_request_id"),
                                          FieldsAre(3, 1, 1, "locked", "stream_rebound"),
                                          FieldsAre(3, 1, 1, "lost", "source_format_changed"),
                                          FieldsAre(5, 2, 1, "locked", "target_rebound"),
                                          FieldsAre(5, 2, 1, "lost", "source_format_changed"),
                                          FieldsAre(7, 3, 1, "cleared", "explicit_clear")));
    EXPECT_THAT(stream->lightLinkageFaceTargetStateJson(), HasMembers({{"state", "cleared"}, {"target_revision", 0}}));
}

} // namespace
} // namespace rerovo_vuz::test
