/*
 * Runs the stream manager against simulated cameras and checks the signals, JSON state, frames and
 * files that come out. For much of the work a call's return value says only that the request was
 * accepted; the outcome comes later from the worker, so tests create their signal logs first, act,
 * and then wait with waitForCount, eventually or settle. Tests that hinge on the order of queued
 * work fill the queue inside whileWorkerIsBusy. Several give their cameras different brightnesses,
 * so that the first luma byte of a frame tells which camera it came from.
 */
#include "manager/manager_fixture.h"
#include "support/effect_files.h"
#include "support/key_scenes.h"
#include "support/movie.h"

#include <QTemporaryDir>
#include <QThread>
#include <opencv2/imgcodecs.hpp>

namespace rerovo_vuz::test {
namespace {

using namespace testing;
using Sources = ManagerTest;

// Luma in video range runs from 16 to 235, so a camera of grey 0 gives 16 and one of grey 255
// gives 235.
constexpr char kBlackLuma = 16;
// Where char is signed this is held as -21, so compare it only with bytes that are read as char
// too.
constexpr char kWhiteLuma = static_cast<char>(235);

TEST_F(Sources, RunSideBySideAndStopOneByOne)
{
    const SignalLog captureStates(manager.get(), &Manager::captureStateChanged);
    const SignalLog started(manager.get(), &Manager::sourceStarted);
    const SignalLog cleared(manager.get(), &Manager::sourceFrameCleared);
    const SignalLog legacyFrames(manager.get(), &Manager::sourceFrameReceived);
    manager->setOperationGeneration(7);
    const Camera a = add("a", 0), b = add("b", 255);
    manager->startAll();
    // Changed while the work of startAll may still be under way: its reports must carry 7, the
    // generation at the time of the call. The later stopAll reports 8.
    manager->setOperationGeneration(8);
    ASSERT_TRUE(runs("a") && runs("b") && started.waitForCount(2) && captureStates.waitForCount(1));
    EXPECT_THAT(operations.all(),
                ElementsAre(FieldsAre("a", "addSource", true, 7, ""), FieldsAre("b", "addSource", true, 7, "")));
    EXPECT_THAT(captureStates.all(), ElementsAre(FieldsAre(true, 7, "startAll")));
    EXPECT_THAT(started.all(), UnorderedElementsAre(FieldsAre("a"), FieldsAre("b")));
    EXPECT_THAT(manager->sourceLifecycleStateJson("a"), HasMember("ready", true));

    // Nobody has set the focus yet; it fell to the first source added.
    EXPECT_EQ(manager->focusedSource(), "a");
    const VideoFrame frame = nextFrame("a");
    EXPECT_EQ(frame.sourceId(), "a");
    // NV12 has a full luma plane and a half-size chroma plane, 320 * 240 * 3 / 2 = 115200 bytes.
    // Luma comes first, so the first byte is the brightness of the top left pixel.
    EXPECT_EQ(frame.data().size(), 320 * 240 * 3 / 2);
    EXPECT_EQ(frame.data().front(), kBlackLuma);
    EXPECT_GT(nextFrame("a").sequence(), frame.sequence());
    // Frames have been flowing, yet this signal stays quiet until setLegacyFrameSignalEnabled
    // turns it on below.
    EXPECT_EQ(legacyFrames.count(), 0);

    manager->stopSource("a");
    ASSERT_TRUE(cleared.waitForCount(1) && eventually([&] { return !a->isOpen(); }));
    // The focus was last put on "a", so this shows that its last picture is dropped at the stop
    // and not handed out again.
    EXPECT_FALSE(manager->takeLatestFocusedFrame(0).isValid());
    EXPECT_EQ(nextFrame("b").data().front(), kWhiteLuma);
    manager->setLegacyFrameSignalEnabled(true);
    ASSERT_TRUE(legacyFrames.waitForCount(1));
    EXPECT_THAT(legacyFrames.last(), FieldsAre("b", SizeIs(320 * 240 * 3 / 2), 320, 240));

    manager->stopAll();
    ASSERT_TRUE(captureStates.waitForCount(2) && eventually([&] { return !b->isOpen(); }));
    EXPECT_THAT(captureStates.last(), FieldsAre(false, 8, "stopAll"));
    EXPECT_THAT(errors.all(), IsEmpty());
}

// Each of the first six refusals leaves exactly one error, in the order of the calls. The
// remaining calls come after that comparison and are judged by their return values alone.
TEST_F(Sources, RefuseBadArguments)
{
    add("a");
    EXPECT_FALSE(manager->addSource("b", "camera", 320, 240, 0));
    EXPECT_FALSE(manager->addSource("a", "camera", 320, 240, 30));
    EXPECT_FALSE(manager->startSource("b"));
    EXPECT_FALSE(manager->requestSourceFormat("a", "", 320, 240, 30, {}, {}));
    EXPECT_FALSE(manager->setSourceResolution("a", 320, -1, 30));
    // Valid JSON, but an array where an object is needed.
    EXPECT_FALSE(manager->setSourceEffectState("a", "[]"));
    EXPECT_THAT(errors.all(),
                ElementsAre(FieldsAre("b", "invalid source config"), FieldsAre("a", "source already exists"),
                            FieldsAre("b", "source not found"), FieldsAre("a", "invalid source format config"),
                            FieldsAre("a", "invalid resolution config"),
                            FieldsAre("a", "invalid source effect state")));

    // With the calls joined by ||, a later one runs only if those before it returned false, so the
    // check passes only when all of them refuse.
    EXPECT_FALSE(manager->setFocusedSource("b") || manager->removeSource("b"));
    EXPECT_FALSE(manager->requestSourceSnapshot("a", "a.png", 0) || manager->startSourceRecording("a", "a.mp4", 0)
                 || manager->startSourceRecording("a", "a.mp4", 241));
    EXPECT_EQ(manager->sourceIds(), QStringList{"a"});
    // Queries about an unknown source answer with neutral values, 0 or an empty object.
    EXPECT_EQ(manager->sourceWidth("b"), 0);
    EXPECT_EQ(manager->sourceFormatObservationStateJson("b"), "{}");
}

// A missing camera is a state to wait in, not a failed start: startSource still reports success,
// the reason shows in sourceLastError, and no sourceError is emitted. Plugging the camera in is
// enough to start the source, without a second startSource, and clears the reason.
TEST_F(Sources, WaitForAnAbsentCamera)
{
    const SignalLog started(manager.get(), &Manager::sourceStarted);
    const Camera camera = add("a");
    camera->unplug();
    manager->startSource("a");
    ASSERT_TRUE(eventually([&] { return manager->sourceLastError("a").contains("mf_device_not_enumerated"); }));
    EXPECT_THAT(operations.last(), FieldsAre("a", "startSource", true, 0, ""));

    camera->plug();
    ASSERT_TRUE(started.waitForCount(1));
    EXPECT_EQ(manager->sourceLastError("a"), "");
    EXPECT_THAT(errors.all(), IsEmpty());
}

// An id can be used again while the worker still has the old source to stop. Frames, counters and
// reports must then go by the binding, which is new for each of the two sources, and not by the
// id. The old camera is black and the new one white, so a stray frame would show.
TEST_F(Sources, GetNothingFromAnEarlierSourceOfTheSameId)
{
    const Camera old = add("a", 0);
    add("b");
    ASSERT_TRUE(start("a"));
    const qulonglong oldBinding = manager->sourceFormatBindingId("a").toULongLong();

    whileWorkerIsBusy([&] {
        operations.clear();
        manager->stopSource("a");
        manager->removeSource("a");
        // The focus moves on within the call to removeSource, as the worker is still held here.
        EXPECT_EQ(manager->focusedSource(), "b");
        add("a", 255);
        // The capture takes the count once, before the polling begins. Waiting for at least three
        // more frames proves that the old camera is still sending while the new source counts
        // none.
        ASSERT_TRUE(eventually([&, sent = old->framesSent()] { return old->framesSent() > sent + 2; }));
        EXPECT_EQ(manager->receivedFrames("a"), 0);
    });
    ASSERT_TRUE(start("a"));
    EXPECT_EQ(nextFrame("a").data().front(), kWhiteLuma);
    EXPECT_GT(manager->sourceFormatBindingId("a").toULongLong(), oldBinding);
    EXPECT_FALSE(old->isOpen());
    // The stop leaves no entry of its own, and the others appear in the order they were asked for.
    EXPECT_THAT(operations.all(),
                ElementsAre(FieldsAre("a", "removeSource", true, 0, ""), FieldsAre("a", "addSource", true, 0, ""),
                            FieldsAre("a", "startSource", true, 0, "")));
}

// A silent camera opens but sends nothing, which holds the source just short of running. Its first
// frame is let through only after the stop is queued, so the news of the old run reaches the
// worker too late to be true.
TEST_F(Sources, StartEvenIfNewsOfTheirLastRunArrivesAfterTheStop)
{
    const Camera camera = add("a");
    camera->setSilent(true);
    manager->startSource("a");
    ASSERT_TRUE(eventually([&] { return manager->sourceLifecycleStateJson("a").contains("awaiting_first_frame"); }));

    // The worker's queue ends up as: stop, "running", start.
    whileWorkerIsBusy([&] {
        manager->stopSource("a");
        camera->setSilent(false);
        // Readiness shows although the worker is held. Waiting for it makes sure that the late
        // news is queued ahead of the start; if the worker believed it, the source would seem to
        // be running already and the start could be passed over.
        ASSERT_TRUE(
            eventually([&] { return Value(manager->sourceLifecycleStateJson("a"), HasMember("ready", true)); }));
        manager->startSource("a");
    });
    // Without this the checks below could pass on the old run, before the worker has come to the
    // stop.
    settle();
    EXPECT_TRUE(nextFrame("a").isValid());
    EXPECT_TRUE(runs("a"));
}

// Four accepted calls give two reports. The empty object changes nothing on a fresh source, and
// the last text differs from the third only in its spacing. That leaves face_mode 1, overtaken
// while it waited and reported as a success marked "superseded", and face_mode 2, which is
// applied.
TEST_F(Sources, ReportOnlyTheLatestEffectStateAsApplied)
{
    add("a");
    whileWorkerIsBusy([&] {
        operations.clear();
        for (const char* state : {"{}", R"({"face_mode":1})", R"({"face_mode":2})", R"({ "face_mode": 2 })"})
            EXPECT_TRUE(manager->setSourceEffectState("a", state));
    });
    settle();
    EXPECT_THAT(operations.all(), ElementsAre(FieldsAre("a", "setSourceEffectState", true, 0, "superseded"),
                                              FieldsAre("a", "setSourceEffectState", true, 0, "")));
}

TEST_F(Sources, WriteSnapshotsOnceTheyHaveAFrame)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath("a.png");
    const SignalLog snapshots(manager.get(), &Manager::sourceSnapshotCompleted);
    add("a", 200);
    // Accepted although the source is not running; the refusal comes with the completion signal,
    // under the same request number 1.
    EXPECT_TRUE(manager->requestSourceSnapshot("a", path, 1));
    ASSERT_TRUE(start("a"));
    EXPECT_TRUE(manager->requestSourceSnapshot("a", path, 2));

    ASSERT_TRUE(snapshots.waitForCount(2));
    EXPECT_THAT(snapshots.all(), ElementsAre(FieldsAre("a", 1, path, false, "source_stream_unavailable"),
                                             FieldsAre("a", 2, path, true, "")));
    // The picture is grey, so one channel speaks for all three. The slack of 2 allows for rounding
    // on the way through NV12 and back.
    EXPECT_NEAR(cv::mean(cv::imread(path.toStdString()))[0], 200, 2);
}

TEST_F(Sources, AreKeyedAndFilteredOneByOne)
{
    const cv::Size size(320, 240);
    // Polls, because frames made before the effect took hold may still come first.
    const auto comesToShow = [&](const QString& sourceId, const cv::Mat& bgr) {
        return eventually([&] {
            const VideoFrame frame = nextFrame(sourceId);
            return differenceOffTheEdge(imageOf(frame.data(), frame.width(), frame.height()), bgr) <= kColourTolerance;
        });
    };
    const EffectFiles files;
    add("a")->show(scene(kBlueBackdrop, size));
    add("b")->show(scene(kBlueBackdrop, size));
    ASSERT_TRUE(start("a") && start("b"));
    // Only "a" gets the key and the filter. Both cameras show the same scene, so "b" coming
    // through unchanged proves that nothing spills over.
    manager->setSourceEffectState(
        "a", compactJson({{"green_screen_enabled", true},
                          {"background_path", files.image("background.png", quadrants(size)).c_str()},
                          {"filter_path", files.cube("negative.cube", 2, negativeTable).c_str()},
                          {"filter_intensity", 1.0}}));
    // Inverting the bits of an 8-bit value v gives 255 - v, its negative. The whole composite is
    // inverted, new background included, so the filter has to come after the key.
    EXPECT_TRUE(comesToShow("a", ~sceneBefore(quadrants(size))));
    EXPECT_TRUE(comesToShow("b", scene(kBlueBackdrop, size)));
}

TEST_F(Sources, HaveEffectsOfTheirOwn)
{
    const SignalLog runtimeStates(manager.get(), &Manager::sourceEffectRuntimeStateChanged);
    add("a");
    add("b");
    ASSERT_TRUE(start("a") && start("b"));
    manager->setSourceEffectState("a",
                                  R"({"camera_rotation": 90, "beauty_enabled": true, "beauty_params": [1,1,0,0]})");
    // A quarter turn makes 320 x 240 into 240 x 320, so the width alone tells whether the rotation
    // is in force.
    EXPECT_TRUE(eventually([&] { return nextFrame("a").width() == 240; }));
    EXPECT_EQ(nextFrame("b").width(), 320);
    const auto isFromA =
        AllOf(HasMember("source_id", "a"), HasMember("source_binding_id", manager->sourceFormatBindingId("a")));
    ASSERT_TRUE(runtimeStates.waitForCount(1));
    EXPECT_THAT(runtimeStates.last(), FieldsAre("a", isFromA));
    EXPECT_THAT(manager->sourceEffectRuntimeStateJson("a"), isFromA);
    EXPECT_TRUE(manager->retrySourceBeautyEffect("a"));
    // An empty state takes the earlier effects back; nothing is carried over from the previous
    // one.
    manager->setSourceEffectState("a", "{}");
    EXPECT_TRUE(eventually([&] { return nextFrame("a").width() == 320; }));

    const SignalLog sizes(manager.get(), &Manager::sourceFinalFrameSizeChanged);
    EXPECT_TRUE(manager->setSourceFinalFrameTransform("b", false, false, -90));
    // Sizes of other frames may be reported too, so this looks for the one wanted instead of
    // taking the last. The turned picture is 240 x 320, while the virtual camera below still gets
    // one 320 wide.
    ASSERT_TRUE(sizes.waitFor([](const QString& id, int w, int h) { return id == "b" && w == 240 && h == 320; }));
    EXPECT_EQ(nextFrame("b").forVirtualCamera().width(), 320);
}

TEST_F(Sources, RecordOnceTheyHaveAFrame)
{
    const QTemporaryDir folder;
    const QString path = folder.filePath("a.mp4");
    const SignalLog started(manager.get(), &Manager::sourceRecordingStarted);
    const SignalLog stopped(manager.get(), &Manager::sourceRecordingStopped);
    const SignalLog failures(manager.get(), &Manager::sourceRecordingFailed);
    add("a");
    // Both requests are accepted on an idle source and fail later through sourceRecordingFailed,
    // the stop with an empty path because there was no recording to name.
    EXPECT_TRUE(manager->startSourceRecording("a", path) && manager->stopSourceRecording("a"));
    ASSERT_TRUE(start("a") && manager->startSourceRecording("a", path) && started.waitForCount(1));
    ASSERT_TRUE(manager->stopSourceRecording("a") && stopped.waitForCount(1));

    EXPECT_THAT(failures.all(),
                ElementsAre(FieldsAre("a", "start", path, "source stream unavailable or recording request rejected"),
                            FieldsAre("a", "stop", "", "source stream unavailable or stop request rejected")));
    EXPECT_THAT(stopped.last(), FieldsAre("a", path));
    const Movie movie(path.toStdString());
    EXPECT_EQ(movie.size(), QSize(320, 240));
    EXPECT_TRUE(movie.hasConstantRate(30));
}

// Three recordings end in three ways: "c" is stopped beforehand, "a" is removed just before the
// manager goes, and "b" is still running. The destructor has to see all of them through.
TEST_F(Sources, CloseTheirCamerasAndFinishTheirRecordingsBeforeTheManagerIsGone)
{
    const QTemporaryDir folder;
    const SignalLog started(manager.get(), &Manager::sourceRecordingStarted);
    const Camera removed = add("a"), running = add("b"), stopped = add("c");
    for (const QString& sourceId : manager->sourceIds())
        ASSERT_TRUE(start(sourceId) && manager->startSourceRecording(sourceId, folder.filePath(sourceId + ".mp4")));
    ASSERT_TRUE(started.waitForCount(3));

    manager->stopSource("c");
    // Makes sure the stop of "c" has been carried out. No such wait follows the removal of "a", so
    // that may still be pending when the manager is destroyed.
    settle();
    manager->removeSource("a");
    manager.reset();
    // Checked at once, without polling: the cameras must be closed by the time the destructor
    // returns.
    EXPECT_FALSE(removed->isOpen() || running->isOpen() || stopped->isOpen());
    ASSERT_THAT(filesIn(folder.path()), ElementsAre("a.mp4", "b.mp4", "c.mp4"));
    // Decoding shows that each file was completed and not merely created.
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        EXPECT_THAT(Movie(folder.filePath(name).toStdString()).decodeFrames(), Not(IsEmpty())) << name;
}

TEST_F(Sources, CloseTheirCamerasWhenASlotOnTheWorkerDestroysTheManager)
{
    const Camera camera = add("a");
    std::atomic<bool> closedInTime = false;
    std::atomic<bool> threadDeleted = false;
    // Taken out of the fixture's pointer, which would otherwise delete the manager a second time.
    Manager* doomed = manager.release();
    Gate callReturned;
    // Connected without a context object, the lambda runs directly on the thread that emits the
    // signal, here the worker. So the manager is destroyed by a thread of its own, from within its
    // own signal.
    QObject::connect(doomed, &Manager::sourceStarted, [&] {
        QObject::connect(QThread::currentThread(), &QObject::destroyed, [&] { threadDeleted = true; });
        // Holds the worker until startAll has returned on the test's thread; deleting earlier
        // would pull the manager from under that call.
        callReturned.pass();
        delete doomed;
        closedInTime = !camera->isOpen();
    });
    doomed->startAll();
    callReturned.open();
    // The lambdas write to locals of this test, so it must not return before the worker's thread
    // object is gone.
    ASSERT_TRUE(eventually([&] { return threadDeleted.load(); }));
    EXPECT_TRUE(closedInTime);
}

} // namespace
} // namespace rerovo_vuz::test
