/*
 * Exercises streams started with requestStart(), which keep trying by themselves to get the camera
 * running. Each step is published as a lifecycle document, and the tests walk through these in
 * order while they unplug, silence, block or swap the simulated camera. In the fixture, timers
 * fire only when a test says so, which makes timeouts and retry delays exact; one test at the end
 * runs without the fixture and waits for a real retry.
 */
#include "stream/stream_fixture.h"

#include <QDir>

namespace rerovo_vuz::test {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

class Managed : public StreamFixture {
protected:
    /// Waits for the next document in `state`, passing over the others.
    QString reach(const char* state)
    {
        QString found;
        const auto look = [&] {
            const auto all = documents.all();
            // The position is kept between calls, so successive calls also check the order of the
            // states. Asking twice for the same state needs two documents.
            while (found.isEmpty() && m_seen < all.size()) {
                if (const auto& [document] = all[m_seen++]; member(document, "state") == state)
                    found = document;
            }
            return !found.isEmpty();
        };
        EXPECT_TRUE(eventually(look)) << "never " << state;
        // Work that follows the document, such as setting a timer, gets done before the test goes
        // on to fire timers or read delays.
        settle();
        return found;
    }

    SignalLog<VideoStream, const QString&> documents{stream.get(), &VideoStream::streamLifecycleChanged};

private:
    std::size_t m_seen = 0;
};

TEST_F(Managed, SurvivesAnUnplugAndWakesAtTheReplug)
{
    // A stream without a camera id refuses to start.
    EXPECT_FALSE(VideoStream().requestStart());
    // The second request is accepted but starts nothing anew, as generation 1 below shows.
    EXPECT_TRUE(stream->requestStart() && stream->requestStart());
    reach("starting");
    reach("awaiting_first_frame");
    EXPECT_THAT(reach("running"), HasMembers({{"ready", true}, {"generation", 1}, {"snapshot_device_count", 1}}));

    camera->unplug();
    EXPECT_THAT(reach("waiting_for_device"), HasMembers({{"reason", "native_runtime_error"}, {"ready", false}}));
    EXPECT_EQ(stops.count(), 1u);
    // Fires the retry while the camera is still missing, which leads to one more failed attempt.
    manualTimers->fireAll();
    reach("recovering");
    EXPECT_THAT(member(reach("waiting_for_device"), "error"), HasMembers({{"code", "mf_device_not_enumerated"}}));

    // No timer is fired here: the arrival of the device alone must wake the stream.
    camera->plug();
    EXPECT_THAT(reach("recovering"), HasMembers({{"wake_reason", "windows_capture_device_arrival"}}));
    EXPECT_THAT(reach("running"), HasMembers({{"probe_attempt", 0}, {"error", QJsonObject()}}));

    const quint64 generation = stream->streamGeneration();
    // The retry timer from the wait may still be around, and an empty device hint follows; neither
    // may restart a stream that runs.
    manualTimers->fireAll();
    stream->notifyDeviceChanged("");
    settle();
    EXPECT_EQ(stream->streamGeneration(), generation) << "an old timer, or a hint, disturbed a running stream";
    EXPECT_EQ(startFailures.count(), 0u);
}

TEST_F(Managed, RetriesASilentCameraWithGrowingDelaysUntilStopped)
{
    camera->setSilent(true);
    stream->requestStart();
    // The delay doubles up to 2000 ms and then stays at 5000.
    for (const int delayMs : {250, 500, 1000, 2000, 5000, 5000}) {
        reach("awaiting_first_frame");
        // While a frame is awaited, the latest timer is the 5 s limit for the first one; firing it
        // ends the attempt.
        EXPECT_EQ(manualTimers->latestDelay(), 5s);
        manualTimers->fireAll();

        const QString waiting = reach("waiting_for_device");
        EXPECT_EQ(member(waiting, "reason"), "first_frame_timeout");
        EXPECT_EQ(manualTimers->latestDelay().count(), member(waiting, "next_retry_ms").toInt());
        // Up to 100 ms may be added, but the total never exceeds 5000: the first delay lies
        // between 250 and 350, and the last two are exactly 5000.
        EXPECT_THAT(manualTimers->latestDelay().count(), AllOf(Ge(delayMs), Le(std::min(delayMs + 100, 5000))));
        EXPECT_FALSE(camera->isOpen());
        // This time the retry timer is the latest, and it begins the next attempt.
        manualTimers->fireAll();
    }
    reach("awaiting_first_frame");
    EXPECT_EQ(stops.count(), 6u);

    stream->requestStop();
    EXPECT_THAT(reach("stopped"), HasMembers({{"reason", "request_stop"}, {"desired_running", false}}));
    // Timers that were set before the stop must not open the camera again.
    manualTimers->fireAll();
    settle();
    // Six attempts in the loop and the seventh that was waiting for its frame when the stop came.
    EXPECT_EQ(camera->openCount(), 7);
    EXPECT_FALSE(camera->isOpen());
}

TEST_F(Managed, WaitsForABusyCameraButGivesUpOnADeniedOne)
{
    SignalLog results(stream.get(), &VideoStream::formatRequestFinished);
    camera->setBusy(true);
    stream->requestStart();
    EXPECT_THAT(member(reach("waiting_for_device"), "error"), HasMembers({{"category", "device_busy"}}));
    // A request made while the camera is busy is answered at once as deferred, and does not wait
    // for the camera.
    stream->requestSourceFormat("r", 160, 120, 30, VideoSourceCodec::Automatic, SourceFormatMatchPolicy::Exact);
    ASSERT_TRUE(results.waitForCount(1));
    EXPECT_THAT(std::get<1>(results.last()),
                HasMembers({{"status", "deferred_external"}, {"error_code", "camera_device_busy"}}));

    camera->setBusy(false);
    camera->setDenied(true);
    manualTimers->fireAll();
    EXPECT_THAT(member(reach("terminal_failed"), "error"), HasMembers({{"category", "permission_denied"}}));

    camera->setDenied(false);
    // After a terminal failure neither a timer nor a device hint brings the stream back, even
    // though access is granted again. Only a new requestStart() does.
    manualTimers->fireAll();
    stream->notifyDeviceChanged("hint");
    settle();
    EXPECT_FALSE(stream->isRunning());
    stream->requestStart();
    reach("running");
}

TEST_F(Managed, AStartThatAStopOvertakesEndsQuietly)
{
    camera->holdStart(true);
    stream->requestStart();
    // The start has to be inside the camera when the stop is requested, or the stop would not
    // overtake it.
    ASSERT_TRUE(eventually([&] { return camera->isHoldingStart(); }));
    stream->requestStop();
    camera->holdStart(false);
    settle();

    EXPECT_FALSE(camera->isOpen());
    // The stream never got to run, so no stop is announced.
    EXPECT_EQ(stops.count(), 0u);
    EXPECT_THAT(std::get<0>(documents.last()), HasMembers({{"state", "stopped"}}));
}

TEST_F(Managed, MovesToAnotherCameraOrFormatWithoutAnnouncingAStop)
{
    const auto other = cameras.add({{"NV12", 320, 240, 30}, {"NV12", 160, 120, 30}});
    stream->requestStart();
    reach("running");

    stream->setCameraId(other->id());
    EXPECT_THAT(reach("recovering"), HasMembers({{"reason", "camera_changed"}, {"generation", 2}}));
    reach("running");
    stream->setResolution(160, 120, 30);
    EXPECT_THAT(reach("recovering"), HasMembers({{"reason", "source_format_changed"}}));
    reach("running");

    const VideoFrame frame = nextFrame();
    // A single frame proves both moves: it comes from the other camera and has the new width.
    EXPECT_EQ(std::pair(frame.sourceId().toStdString(), frame.width()), std::pair(other->id(), 160));
    EXPECT_FALSE(camera->isOpen());
    EXPECT_EQ(stops.count(), 0u);
}

TEST_F(Managed, AProbeTellsWithoutStarting)
{
    EXPECT_THAT(stream->probeStartAvailability(), HasMembers({{"available", true}, {"category", ""}}));
    EXPECT_FALSE(camera->isOpen());
    EXPECT_THAT(VideoStream().probeStartAvailability(),
                HasMembers({{"available", false}, {"code", "camera_id_empty"}}));

    camera->unplug();
    EXPECT_THAT(stream->probeStartAvailability(), HasMembers({{"code", "mf_device_not_enumerated"}}));
    // An exception while cameras are listed turns into a result that is marked recoverable; it
    // does not reach the caller.
    cameras.rig().setListingException("no list");
    EXPECT_THAT(stream->probeStartAvailability(), HasMembers({{"code", "probe_exception"}, {"recoverable", true}}));
    // Failed probes leave the last start error empty, as nothing was started.
    EXPECT_THAT(stream->lastStartErrorJson(), HasMembers({{"category", ""}}));
}

// What this leaves on the heap is for the leak sanitizer to find.
TEST_F(Managed, AHundredReplugsLeaveNoThreadOrDescriptorBehind)
{
    // These folders have one entry for each thread or open descriptor. The listing adds a few of
    // its own, but the same ones each time, and only the difference counts.
    const auto count = [](const char* folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::System).size();
    };
    const auto replug = [&] {
        camera->unplug();
        reach("waiting_for_device");
        camera->plug();
        reach("running");
    };
    stream->requestStart();
    reach("running");
    // One full cycle before the baseline, so that whatever is created once and then kept is
    // already counted.
    replug();
    const auto threads = count("/proc/self/task");
    const auto descriptors = count("/proc/self/fd");

    // Stops at the first failure, as each further cycle would sit through its timeouts.
    for (int cycle = 0; cycle < 100 && !HasFailure(); ++cycle)
        replug();

    // Threads may take a moment to end after the last cycle, so the counts are polled.
    EXPECT_TRUE(
        eventually([&] { return count("/proc/self/task") <= threads && count("/proc/self/fd") <= descriptors; }));
}

TEST(ManagedInRealTime, TriesAgainByItself)
{
    SimulatedCameras cameras;
    const auto camera = cameras.add();
    VideoStream stream;
    stream.setCameraId(camera->id());
    const auto reaches = [&](const char* state) {
        // Reads the current state instead of a log, so a state that passes between two looks could
        // be missed; both states asked for here last.
        return eventually([&] { return member(stream.streamLifecycleStateJson(), "state") == state; });
    };

    camera->setBusy(true);
    stream.requestStart();
    ASSERT_TRUE(reaches("waiting_for_device"));
    camera->setBusy(false);
    EXPECT_TRUE(reaches("running"));
}

} // namespace
} // namespace rerovo_vuz::test
