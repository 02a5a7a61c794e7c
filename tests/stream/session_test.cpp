/*
 * Takes a stream through starts, stops, failures, a change of camera and destruction at awkward
 * moments. Frames and their signals come from the capture thread while the test's thread gives the
 * orders, so results are gathered in signal logs, atomics or a guarded string, and a gate holds a
 * slot where the order matters. The generation tells sessions apart: a first start makes it 1, the
 * stop 2 and the next start 3. The last test also writes snapshots and reads them back.
 */
#include "stream/stream_fixture.h"

#include "support/jpeg_pictures.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <opencv2/imgcodecs.hpp>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using Session = StreamFixture;

TEST_F(Session, RunsStopsAndRunsAgain)
{
    Guarded<std::string> order;
    const auto note = [&](auto signal, char letter) {
        // No receiver object is given, so the lambda runs directly on the emitting thread, and the
        // string needs its guard.
        QObject::connect(stream.get(), signal, [&, letter] { order.with([&](std::string& text) { text += letter; }); });
    };
    note(&VideoStream::firstFrameReceived, '1');
    note(&VideoStream::rawFrameReceived, 'r');
    note(&VideoStream::finalFrameAvailable, 'a');
    note(&VideoStream::frameReceived, 'f');
    SignalLog sizes(stream.get(), &VideoStream::finalFrameSizeChanged);

    ASSERT_TRUE(stream->startStream());
    // Starting a running stream succeeds and changes nothing: the generation stays 1.
    EXPECT_TRUE(stream->startStream());
    EXPECT_EQ(stream->streamGeneration(), 1u);
    // Ten letters are the single '1' and three frames of "raf", as many as the comparison needs.
    ASSERT_TRUE(eventually([&] { return order.get().size() >= 10; }));
    EXPECT_THAT(order.get(), testing::StartsWith("1rafrafraf"));
    EXPECT_THAT(sizes.all(), ElementsAre(std::tuple(320, 240, 1u)));
    const quint64 sequence = nextFrame().sequence();

    stream->stopStream();
    stream->stopStream();
    // The second stop finds nothing to end, so it neither signals nor raises the generation.
    EXPECT_EQ(stops.count(), 1u);
    EXPECT_EQ(stream->streamGeneration(), 2u);
    EXPECT_FALSE(camera->isOpen());

    ASSERT_TRUE(stream->startStream());
    const VideoFrame frame = nextFrame();
    EXPECT_EQ(frame.generation(), 3u);
    // The sequence runs on across sessions. Only the generation tells that a restart lies between
    // two frames.
    EXPECT_GT(frame.sequence(), sequence);
    stream.reset();
}

TEST_F(Session, ConsumersGetTheDevicesBytes)
{
    // The picture never changes, so the last packet has the same bytes as the frame taken, even if
    // the camera has moved on since.
    camera->show(cv::Mat(240, 320, CV_8UC3, cv::Scalar(30, 90, 200)));
    // Uncompressed at this size means NV12 for this camera, which can be handed on without
    // conversion.
    stream->setSourceFormat(320, 240, 30, VideoSourceCodec::Uncompressed, SourceFormatMatchPolicy::Exact);
    stream->setLegacyFrameSignalEnabled(false);
    SignalLog legacyFrames(stream.get(), &VideoStream::frameReceived);
    SignalLog available(stream.get(), &VideoStream::finalFrameAvailable);
    ASSERT_TRUE(stream->startStream());
    // Shows that frames did go through, without which a count of zero for the legacy signal would
    // prove nothing.
    ASSERT_TRUE(available.waitForCount(2));

    const VideoFrame frame = nextFrame();
    EXPECT_EQ(frame.data(), QByteArrayView(camera->lastPacket()).toByteArray());
    EXPECT_EQ(frame.sourceId().toStdString(), camera->id());
    EXPECT_EQ(legacyFrames.count(), 0u);
}

// A picture of 10,000 repeated scans, which cost seconds to decode, is dropped unread: the next one comes through, and
// the stream runs on.
TEST_F(Session, APictureOfEndlessScansCostsOneFrame)
{
    const auto uhd = cameras.add({{"MJPG", 3840, 2160, 10}});
    uhd->show(cv::Mat(2160, 3840, CV_8UC3, cv::Scalar::all(255)));
    stream->setCameraId(uhd->id());
    stream->setSourceFormat(3840, 2160, 10, VideoSourceCodec::Mjpeg, SourceFormatMatchPolicy::Exact);
    startAndVerify();
    // A normal picture has to come through first, so that what follows can be put down to the
    // endless one.
    ASSERT_EQ(nextFrame().width(), 3840);

    const std::vector<std::uint8_t> endless =
        withRepeatedScans(libjpegPicture(3840, 2160, 3, true), kBlueRefinementScan, 10'000);
    // The warning is throttled for the whole process; no earlier drop may keep this one quiet.
    forgetLogThrottles();
    uhd->sendInstead(endless);
    ASSERT_TRUE(log.waitFor("reason=too_many_segments bytes=" + std::to_string(endless.size())));
    stream->takeLatestFrame(consumer); // A frame from before it, if one is waiting.
    const VideoFrame next = nextFrame();

    ASSERT_EQ(next.width(), 3840);
    // White has luma 235 in video range. The first byte shows that a properly decoded picture
    // arrived, not the remains of the dropped one.
    EXPECT_NEAR(static_cast<unsigned char>(next.data().front()), 235, 2);
    EXPECT_TRUE(stream->isRunning());
    EXPECT_EQ(stops.count(), 0u);
}

TEST_F(Session, AFailedStartIsRecordedButNotSignalled)
{
    // Before the first start the document already has its full set of keys, with empty values.
    EXPECT_EQ(stream->lastStartErrorJson(),
              R"({"category":"","code":"","details":{},"message":"","processes":[],"recoverable":false,"stage":""})");

    camera->unplug();
    EXPECT_FALSE(stream->startStream());
    EXPECT_THAT(stream->lastStartErrorJson(), HasMembers({{"category", "temporarily_unavailable"},
                                                          {"code", "mf_device_not_enumerated"},
                                                          {"stage", "enumerate_device"},
                                                          {"recoverable", true}}));
    // The device was not in the list, so the attempt ended before a generation was opened.
    EXPECT_EQ(stream->streamGeneration(), 0u);

    camera->plug();
    // The camera does not offer this size, and the exact policy allows no substitute.
    stream->setSourceFormat(640, 480, 30, VideoSourceCodec::Automatic, SourceFormatMatchPolicy::Exact);
    EXPECT_FALSE(stream->startStream());
    EXPECT_THAT(stream->lastStartErrorJson(), HasMembers({{"code", "video_info_mode_unsupported"}}));
    // One step for opening the generation and one for closing it after the failure.
    EXPECT_EQ(stream->streamGeneration(), 2u);
    EXPECT_FALSE(camera->isOpen());

    // Every start that gets as far as the list closes its generation, and the face detector hears of it.
    settle();
    SignalLog faceDetect(stream.get(), &VideoStream::faceDetectLifecycleChanged);
    cameras.rig().setListingException("no list");
    EXPECT_FALSE(stream->startStream());
    EXPECT_THAT(stream->lastStartErrorJson(), HasMembers({{"code", "start_exception"}, {"message", "no list"}}));
    // An exception from the listing adds one step, from 2 to 3, and not two.
    EXPECT_EQ(stream->streamGeneration(), 3u);
    settle();
    // The caller of startStream learns of a failure from the return value and the error document.
    // The signals stay quiet in all three cases.
    EXPECT_EQ(startFailures.count() + stops.count(), 0u);
    ASSERT_EQ(faceDetect.count(), 1u);
    EXPECT_THAT(std::get<0>(faceDetect.last()),
                HasMembers({{"reason", "stream_generation_changed"}, {"native_generation", 3}}));
}

TEST_F(Session, AReadErrorStopsTheStreamAndThenSaysWhy)
{
    std::atomic<std::size_t> stopsBeforeFailure = 0;
    // Notes how many stops had been signalled at the moment of the failure: 1 means that the stop
    // came first.
    QObject::connect(stream.get(), &VideoStream::streamStartFailed, [&] { stopsBeforeFailure = stops.count(); });
    startAndVerify();

    camera->failRead();
    ASSERT_TRUE(startFailures.waitForCount(1));
    // Gives a second failure signal, if there were one, the chance to show up before the count is
    // checked.
    settle();

    EXPECT_THAT(startFailures.all(), ElementsAre(testing::FieldsAre(HasMembers({{"stage", "read_sample"}}))));
    EXPECT_EQ(stopsBeforeFailure, 1u);
    EXPECT_FALSE(stream->isRunning() || camera->isOpen());
}

TEST_F(Session, ASlotOnTheCaptureThreadMayStopTheStream)
{
    SignalLog rawFrames(stream.get(), &VideoStream::rawFrameReceived);
    // The slot runs on the capture thread, so stopStream must not wait here for that thread to
    // end.
    QObject::connect(stream.get(), &VideoStream::firstFrameReceived, [this] { stream->stopStream(); });

    ASSERT_TRUE(stream->startStream());
    ASSERT_TRUE(stops.waitForCount(1));

    EXPECT_FALSE(camera->isOpen());
    stream.reset();
    // The first-frame signal precedes the raw one of the same frame, so the stop suppresses even
    // that. After the reset no more can come.
    EXPECT_EQ(rawFrames.count(), 0u);
}

TEST_F(Session, AFrameThatAStopOvertakesIsNotPublishedAndTheDestructorWaitsForIt)
{
    Gate gate;
    std::atomic<bool> slotReturned = false;
    // The flag is set only once the gate has let the slot go, so it tells whether the destructor
    // waited for the slot to finish.
    QObject::connect(stream.get(), &VideoStream::rawFrameReceived, [&] { gate.pass(), slotReturned = true; });
    SignalLog available(stream.get(), &VideoStream::finalFrameAvailable);
    ASSERT_TRUE(stream->startStream());
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    // Returns although the slot is still held, since the gate can open only through what this
    // thread does next.
    stream->stopStream();

    // The destructor's first act is to cancel the request, and the frame is let go only then.
    stream->requestSourceFormat("r", 160, 120, 30, VideoSourceCodec::Automatic, SourceFormatMatchPolicy::Exact);
    QObject::connect(stream.get(), &VideoStream::formatRequestFinished, [&] { gate.open(); });
    stream.reset();

    EXPECT_TRUE(slotReturned);
    // The held frame had signalled its raw stage, but its session was over before the final one.
    EXPECT_EQ(available.count(), 0u);
}

TEST_F(Session, DestructionInMidWorkIsSilent)
{
    const QTemporaryDir folder;
    for (int round = 0; round < 10; ++round) {
        // A new stream for each round. The fixture's logs belong to the first one, hence the local
        // logs below.
        stream = std::make_unique<VideoStream>();
        SignalLog available(stream.get(), &VideoStream::finalFrameAvailable);
        SignalLog stopped(stream.get(), &VideoStream::stopped);
        SignalLog snapshots(stream.get(), &VideoStream::snapshotCompleted);
        stream->setCameraId(camera->id());
        ASSERT_TRUE(stream->startStream());
        ASSERT_TRUE(available.waitForCount(1));

        ASSERT_TRUE(stream->requestSnapshot(folder.filePath("a.png"), 1));
        // Fills the operation queue, so that destruction meets waiting work as well as a snapshot
        // and running frames.
        for (int step = 0; step < 50; ++step)
            stream->setVirtualBackgroundImage(std::to_string(step));
        stream.reset();

        EXPECT_FALSE(camera->isOpen());
        // Work left in the pool and events still pending could bring a late signal. Both are
        // cleared before the logs are checked.
        QThreadPool::globalInstance()->waitForDone();
        deliverPendingEvents();
        EXPECT_EQ(stopped.count() + snapshots.count(), 0u);
    }
}

TEST_F(Session, AnotherCameraIdStopsAPlainStream)
{
    startAndVerify();
    // The id already in use must not disturb the running stream.
    stream->setCameraId(camera->id());
    EXPECT_TRUE(stream->isRunning());

    stream->setCameraId("another");
    EXPECT_FALSE(camera->isOpen());
    EXPECT_EQ(stops.count(), 1u);
}

TEST_F(Session, SnapshotsShowThePictureOrSayWhyNot)
{
    const QTemporaryDir folder;
    const cv::Scalar colour(40, 120, 200);
    camera->show(cv::Mat(240, 320, CV_8UC3, colour));
    SignalLog completions(stream.get(), &VideoStream::snapshotCompleted);
    // Compares the mean of each channel and allows a difference below 5, which leaves room for
    // colour conversion and JPEG loss.
    const auto expectPicture = [&](const QString& path) {
        const cv::Mat image = cv::imread(path.toStdString());
        ASSERT_EQ(image.size(), cv::Size(320, 240));
        EXPECT_LT(cv::norm(cv::mean(image) - colour, cv::NORM_INF), 5);
    };

    // Refused at once and without a completion, as there is no frame to save yet.
    EXPECT_FALSE(stream->requestSnapshot(folder.filePath("early.png"), 1));
    ASSERT_TRUE(stream->startStream());
    nextFrame();
    // A request id of 0 is not accepted, even with a frame at hand.
    EXPECT_FALSE(stream->requestSnapshot(folder.filePath("a.png"), 0));

    // An upper-case extension works. A wrong format or a missing folder does not make the request
    // fail, but shows in its completion.
    const std::pair<const char*, QString> cases[] = {
        {"a.PNG", ""}, {"a.bmp", "unsupported_format"}, {"missing/a.jpeg", "open_failed"}};
    for (const auto& [name, error] : cases) {
        completions.clear();
        ASSERT_TRUE(stream->requestSnapshot(folder.filePath(name), 7));
        // One snapshot at a time: the second is turned down while the first is pending, and the
        // completion below carries id 7.
        EXPECT_FALSE(stream->requestSnapshot(folder.filePath("second.png"), 8));
        ASSERT_TRUE(completions.waitForCount(1));
        EXPECT_EQ(completions.last(), std::tuple(7u, folder.filePath(name), error.isEmpty(), error));
    }
    expectPicture(folder.filePath("a.PNG"));

    const QString existing = folder.filePath("é.jpg");
    // Leaves an empty file at the path, so that saving has to replace it. The temporary closes it
    // at the end of the statement.
    ASSERT_TRUE(QFile(existing).open(QIODevice::WriteOnly));
    // Unlike requestSnapshot, this has written the file when it returns, so the picture can be
    // read straight away.
    EXPECT_TRUE(stream->saveSnapshot(existing.toStdString()));
    expectPicture(existing);
}

} // namespace
} // namespace rerovo_vuz::test
