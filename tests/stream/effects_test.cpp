/*
 * Follows camera pictures through rotation, beauty, green screen and colour table to each place
 * where they come out: published frames, the preview and a recording. The camera repeats a still
 * picture, so a test changes a setting and waits until the frames match what it computed from the
 * first, unprocessed one. A spy in place of the effect library can make its calls fail. Where
 * threads matter, a gate holds the worker while the test's own thread decides when its events are
 * delivered.
 */
#include "stream/stream_fixture.h"
#include "support/effect_files.h"
#include "support/effect_sdk_spy.h"
#include "support/key_scenes.h"
#include "support/movie.h"
#include "support/nv12_pictures.h"

#include <QTemporaryDir>

#include <cmath>
#include <future>

namespace rerovo_vuz::test {
namespace {

cv::Mat imageOf(const VideoFrame& frame)
{
    // Qualified, because this overload hides the one in the enclosing namespace.
    return test::imageOf(frame.data(), frame.width(), frame.height());
}

/// The camera shows a still picture, so that any frame can be compared with any other.
class StreamEffects : public StreamFixture {
protected:
    void SetUp() override
    {
        // Shown before the start, so that the first frame, kept as the reference, already has this
        // picture.
        camera->show(nv12ToBgr(gradient()));
        stream->setResolution(160, 120, 30);
        ASSERT_TRUE(stream->startStream());
        raw = imageOf(nextFrame());
    }

    [[nodiscard]] bool reachesState(const QJsonObject& members) const
    {
        // Yields a plain bool instead of a test failure, so a state that does not match yet just
        // prolongs the wait.
        return states.waitFor([&](const QString& state) { return testing::Value(state, HasMembers(members)); });
    }

    [[nodiscard]] bool shows(const cv::Mat& expected) const
    {
        // Asks for an exact match, which suits rotation and untouched frames but not pictures that
        // an effect has recomputed.
        return eventually([&] { return difference(imageOf(stream->takeLatestFrame(consumer)), expected) == 0; });
    }

    EffectSdkSpy sdk;
    SignalLog<VideoStream, const QString&> states{stream.get(), &VideoStream::effectRuntimeStateChanged};
    cv::Mat raw;
};

TEST_F(StreamEffects, RotationReachesTheFramesAndThePreviewAndCanBeTakenBack)
{
    SignalLog sizes(stream.get(), &VideoStream::finalFrameSizeChanged);
    SignalLog previews(stream.get(), &VideoStream::lightLinkagePreviewFrameChanged);
    stream->setCameraRotation(90);
    const cv::Mat turned = oriented(raw, {.rotation = 90});
    ASSERT_TRUE(shows(turned));
    // A quarter turn swaps the sides: 160 × 120 becomes 120 × 160.
    EXPECT_EQ(sizes.last(), std::tuple(120, 160, stream->streamGeneration()));
    // Rotation alone must not start the effect runtime, hence no attempts to create it.
    EXPECT_TRUE(reachesState({{"state", "inactive"}, {"runtime_slot", 0}, {"runtime_native_create_attempts", 0}}));

    stream->setLightLinkagePreviewEnabled(true);
    EXPECT_TRUE(previews.waitFor([&](const QByteArray& data, int width, int height, int pixelFormat) {
        return pixelFormat == 2 && difference(test::imageOf(data, width, height), turned) == 0;
    }));

    // Leaves in the log just what taking back the rotation causes.
    states.clear();
    stream->setCameraRotation(0);
    ASSERT_TRUE(shows(raw));
    ASSERT_TRUE(states.waitForCount(1));
    // The whole text is compared: with no rotation left, the runtime members seen above are gone.
    EXPECT_EQ(std::get<0>(states.last()),
              compactJson({{"camera_id", QString::fromStdString(camera->id())},
                           {"code", 0},
                           {"phase", ""},
                           {"reason", ""},
                           {"retry_revision", 0},
                           {"schema", 1},
                           {"state", "inactive"},
                           {"stream_generation", QString::number(stream->streamGeneration())}}));
}

TEST_F(StreamEffects, ProcessedFramesArePublishedOnTheOwnersThreadWithoutABacklog)
{
    stream->setFinalFrameTransform(false, false, 90);
    ASSERT_TRUE(shows(oriented(raw, {.rotation = 90})));
    // The virtual camera gets the picture without the rotation.
    EXPECT_EQ(difference(imageOf(nextFrame().forVirtualCamera()), raw), 0);

    // This thread waits without running its event loop, while the worker makes several frames and is then held.
    SignalLog published(stream.get(), &VideoStream::finalFrameAvailable);
    Gate worker;
    std::promise<void> severalMade;
    // Without a receiver object, Qt runs the function directly in the worker's thread, so passing
    // the gate there holds the worker itself.
    QObject::connect(stream->camera().get(), &Camera::finalFrameWithOrientation, [&, made = 0]() mutable {
        // Lets just the fourth frame through to the promise, as setting it twice would throw.
        if (++made != 4)
            return;
        severalMade.set_value();
        worker.pass();
    });
    severalMade.get_future().wait();
    // The frames are made but wait for this thread's events. Delivering these publishes one frame
    // and not four.
    EXPECT_EQ(published.count(), 0u);
    deliverPendingEvents();
    EXPECT_EQ(published.count(), 1u);
    // The worker has to be released before the stop. The stop must come before the test ends,
    // because the function above refers to local variables.
    worker.open();
    stream->stopStream();
}

TEST_F(StreamEffects, ClearingTheBackgroundDropsAFrameMadeBeforeIt)
{
    stream->setFinalFrameTransform(false, false, 90);
    // Once the green screen counts as configured, a clearing that follows changes no switch.
    stream->clearVirtualBackground();
    stream->setBeautyParams(0.8F, 0, 0, 0);
    ASSERT_TRUE(shows(oriented(raw, {.rotation = 90})));

    SignalLog published(stream.get(), &VideoStream::finalFrameAvailable);
    Gate worker;
    std::promise<void> made;
    QObject::connect(stream->camera().get(), &Camera::finalFrameWithOrientation, [&, first = true]() mutable {
        // Holds the first frame only; later ones must not set the promise again.
        if (!std::exchange(first, false))
            return;
        made.set_value();
        worker.pass();
    });
    made.get_future().wait();
    // The held frame is already on its way to this thread. Clearing makes it outdated, so the
    // delivery below must not publish it.
    stream->clearVirtualBackground();
    stream->camera(); // Waits for the clearing, without delivering this thread's events.
    deliverPendingEvents();

    EXPECT_EQ(published.count(), 0u);
    worker.open();
    stream->stopStream();
}

TEST_F(StreamEffects, ANaNIsKeptAsTheDefaultAndIsNoChangeAtLaterSetters)
{
    const std::function<void()> nanSetters[] = {
        [&] { stream->setBeautyParams(NAN, NAN, NAN, NAN); },
        [&] { stream->setBeautyWhiten(NAN); },
        [&] { stream->setReshapeParams(NAN, NAN); },
        [&] { stream->setFaceMode(0, NAN); },
        [&] { stream->setVirtualBackgroundGreenScreenProcessParam(NAN, NAN, NAN, NAN, NAN); },
        [&] { stream->setVirtualBackgroundGreenScreenParamF(3, NAN); },
        [&] { stream->setVirtualBackgroundGreenScreenUniformParam(5, NAN); },
    };
    // Revisions are read from the camera, where the settings of all these setters end up.
    const std::shared_ptr<Camera> bound = stream->camera();
    float strength = 0;
    for (int index = 0; const auto& setter : nanSetters) {
        SCOPED_TRACE(index++);
        setter();
        // A NaN does not equal itself. If it were stored, each later comparison would find a
        // change and raise the revision again.
        setter();
        settle();
        const EffectRequestSnapshot before = bound->effectRequestSnapshot();

        // The strength grows each time, so this is one real change and the revision must go up by
        // exactly one.
        stream->setVirtualBackgroundFilter("", strength += 0.1F);
        settle();

        const EffectRequestSnapshot after = bound->effectRequestSnapshot();
        EXPECT_EQ(after.settingsRevision - before.settingsRevision, 1u);
        EXPECT_EQ(after.structuralRevision, before.structuralRevision);
    }
    EXPECT_EQ(bound->beautySettings(), BeautyEffectSettings());
    GreenScreenSettings configuredDefaults;
    // Setting a green screen value marks it as configured, even when the value itself falls back
    // to the default.
    configuredDefaults.configured = true;
    EXPECT_EQ(bound->virtualBackgroundGreenScreenSettings(), configuredDefaults);
}

TEST_F(StreamEffects, BeautyRecoversOnRetryAndSurvivesARestart)
{
    sdk.fail("process_texture", -5);
    stream->setBeautyWhiten(1);
    // A failing effect is bypassed: the picture goes on unprocessed instead of stopping.
    ASSERT_TRUE(reachesState({{"state", "bypassed"}, {"code", -5}, {"reason", "effect_process_texture_failed"}}));
    EXPECT_TRUE(shows(raw));

    sdk.clearFaults();
    stream->retryBeautyEffect();
    ASSERT_TRUE(reachesState({{"state", "active"}, {"retry_revision", 1}, {"runtime_binding_revision", 1}}));
    EXPECT_TRUE(eventually([&] { return difference(imageOf(nextFrame()), raw) > 20; }));
    EXPECT_TRUE(log.waitFor("status=ok_gl_beauty gpu_backend=bytedance_gpu fallback_reason=none"));

    stream->stopStream();
    ASSERT_TRUE(stream->startStream());
    // Whitening was not set again, so it survived the restart. The new run binds a second runtime
    // with a single attempt.
    EXPECT_TRUE(reachesState({{"state", "active"},
                              {"runtime_slot", 0},
                              {"runtime_binding_revision", 2},
                              {"runtime_native_create_attempts", 1}}));
}

TEST_F(StreamEffects, TheGreenScreenAndTheColourTableFollowTheirSetters)
{
    const auto comesToShow = [&](const cv::Mat& bgr) {
        // Keying blurs the borders between colours, so edges are left out and the rest may differ
        // a little.
        return eventually([&] { return differenceOffTheEdge(imageOf(nextFrame()), bgr) <= kColourTolerance; });
    };
    const EffectFiles files;
    const cv::Mat keyed = sceneBefore(quadrants());
    camera->show(scene());
    stream->setVirtualBackgroundGreenScreenColor(0, 177, 64);
    stream->setVirtualBackgroundGreenScreen(true);
    // With no background picture yet, the green screen has nothing to put in; the log has to say
    // so before one is set.
    ASSERT_TRUE(log.waitFor("status=chroma_background_not_found"));
    stream->setVirtualBackgroundImage(files.image("background.png", quadrants()));
    EXPECT_TRUE(comesToShow(keyed));

    // Half of the way to its negative, any colour is grey.
    const std::string table = files.cube("negative.cube", 2, negativeTable);
    // The default strength is one half: 200 and its negative 55 average 127.5, hence the grey of
    // 128.
    stream->setVirtualBackgroundFilter(table);
    EXPECT_TRUE(comesToShow(flat(cv::Scalar::all(128))));
    stream->setVirtualBackgroundFilter(table, 1);
    // Inverting the bits of an 8-bit value gives 255 minus it, the full negative.
    EXPECT_TRUE(comesToShow(~keyed));
    EXPECT_TRUE(log.waitFor("status=ok_gl_chroma_lut gpu_backend=shared_gpu fallback_reason=none"));

    stream->setVirtualBackgroundFilter({});
    stream->setVirtualBackgroundGreenScreenProcessParam(120, 0.09f, 0.14f, 0.03f, 0.5f);
    // These parameters are refused by both GPU paths in turn, so the CPU does the work and must
    // reach the same picture.
    EXPECT_TRUE(log.waitFor("status=ok_cpu_chroma gpu_backend=cpu_fallback "
                            "fallback_reason=shared:chroma_shared_not_supported;independent:chroma_gl_not_supported"));
    EXPECT_TRUE(comesToShow(keyed));
}

TEST_F(StreamEffects, ARecordingHoldsTheProcessedFrames)
{
    stream->setBeautyWhiten(1);
    stream->setCameraRotation(270);
    cv::Mat shown;
    // Whitening was set before the rotation, so a frame with the turned width is expected to have
    // both. The next check relies on that.
    ASSERT_TRUE(eventually([&] { return (shown = imageOf(nextFrame())).cols == 120; }));
    ASSERT_GT(difference(shown, oriented(raw, {.rotation = 270})), 20);

    const QTemporaryDir folder;
    const std::string path = folder.filePath("take.mp4").toStdString();
    SignalLog started(stream.get(), &VideoStream::recordingStarted);
    SignalLog stopped(stream.get(), &VideoStream::recordingStopped);
    ASSERT_TRUE(stream->startRecordingAsync(path));
    ASSERT_TRUE(started.waitForCount(1));
    ASSERT_TRUE(stream->stopRecordingAsync());
    ASSERT_TRUE(stopped.waitForCount(1));

    const Movie movie(path);
    ASSERT_EQ(movie.size(), QSize(120, 160));
    // Video compression is lossy, so a small difference is allowed, well under the 20 by which
    // whitening alone changes the picture.
    EXPECT_LE(difference(test::imageOf(movie.decodeFrames().at(0), 120, 160), shown), 10);
}

} // namespace
} // namespace rerovo_vuz::test
