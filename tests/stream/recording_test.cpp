/*
 * Records a stream from a simulated camera into a temporary folder and reads the files back as
 * movies. The signal logs tell a test when a take has begun, ended or failed, so it waits for the
 * event and not for a fixed time. The usual path is to start the camera, record, end the take in
 * some way and then check the file. The endings tried are a stop request, a camera stopped or
 * unplugged, and a stream destroyed from outside or from its own slot.
 */
#include "stream/stream_fixture.h"
#include "support/movie.h"

#include <QTemporaryDir>

#include <atomic>
#include <future>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

class StreamRecording : public StreamFixture {
protected:
    using PathLog = SignalLog<VideoStream, const QString&>;

    void startCamera()
    {
        ASSERT_TRUE(stream->startStream());
        letFramesPass(2);
    }

    void letFramesPass(int count)
    {
        while (count-- > 0)
            nextFrame();
    }

    void record(const std::string& file)
    {
        // Counted from the present value, so that a test can record repeatedly: the second take
        // waits for 2, not for the 1 already there.
        const std::size_t before = started.count();
        ASSERT_TRUE(stream->startRecordingAsync(file));
        ASSERT_TRUE(started.waitForCount(before + 1));
        letFramesPass(3);
    }

    QTemporaryDir folder;
    const QString name = folder.filePath("片段.mp4");
    const std::string path = name.toStdString();
    PathLog started{stream.get(), &VideoStream::recordingStarted};
    PathLog stopped{stream.get(), &VideoStream::recordingStopped};
    SignalLog<VideoStream, const QString&, const QString&, const QString&> failed{stream.get(),
                                                                                  &VideoStream::recordingFailed};
};

int lumaAt(const QByteArray& frame, int x, int y)
{
    // One byte per pixel and 320 to a row: x = 20, y = 60 is byte 19,220. The cast keeps values
    // above 127 from turning negative where char is signed.
    return static_cast<std::uint8_t>(frame[y * 320 + x]);
}

TEST_F(StreamRecording, RecordsWhatTheCameraShowsForAsLongAsItRuns)
{
    EXPECT_FALSE(stream->startRecordingAsync(path, 30));
    // Running, but without a frame so far, which is a different ground for refusal than not
    // running at all.
    camera->setSilent(true);
    ASSERT_TRUE(stream->startStream());
    EXPECT_FALSE(stream->startRecordingAsync(path, 30));
    EXPECT_EQ(log.lines("Reject FinalFrame recording before final frame is ready").size(), 1U);
    camera->setSilent(false);
    letFramesPass(2);
    for (const int absurd : {0, 241, 100'000})
        EXPECT_FALSE(stream->startRecordingAsync(path, absurd));

    const auto now = std::chrono::steady_clock::now;
    // Four times bracket the take: it lasts at least from afterStart to beforeStop and at most
    // from beforeStart to afterStop.
    const auto beforeStart = now();
    ASSERT_TRUE(stream->startRecordingAsync(path, 50));
    ASSERT_TRUE(started.waitForCount(1));
    const auto afterStart = now();
    // The file bears a provisional name until the take is finished.
    EXPECT_THAT(filesIn(folder.path()), ElementsAre("片段.part.mp4"));
    EXPECT_TRUE(stream->isRecording());
    letFramesPass(15);
    const QByteArray shown = nextFrame().data();

    const auto beforeStop = now();
    EXPECT_TRUE(stream->stopRecordingAsync());
    ASSERT_TRUE(stopped.waitForCount(1));
    const auto afterStop = now();
    EXPECT_FALSE(stream->isRecording());
    EXPECT_THAT(stopped.all(), ElementsAre(FieldsAre(name)));
    EXPECT_THAT(filesIn(folder.path()), ElementsAre("片段.mp4"));

    const Movie movie(path);
    EXPECT_EQ(movie.size(), QSize(320, 240));
    EXPECT_TRUE(movie.hasConstantRate(50));
    const auto frames = movie.decodeFrames();
    // A frame lasts 20 ms at 50 a second. An inner span of 400 ms asks for at least 20 frames, and
    // an outer one of 450 ms allows 22 + 1.
    ASSERT_GE(std::ssize(frames), (beforeStop - afterStart) / 20ms);
    EXPECT_LE(std::ssize(frames), (afterStop - beforeStart) / 20ms + 1);
    for (int bar = 20; bar < 320; bar += 40)
        EXPECT_NEAR(lumaAt(frames.back(), bar, 60), lumaAt(shown, bar, 60), 3) << bar;

    // The finished take is still at this path. The call is accepted, and the failure comes later
    // by signal.
    ASSERT_TRUE(stream->startRecordingAsync(path));
    ASSERT_TRUE(failed.waitForCount(1));
    EXPECT_THAT(failed.last(), FieldsAre("start", name, testing::_));
}

TEST_F(StreamRecording, TheTakeSurvivesTheEndOfItsCamera)
{
    // Unplugging comes last, because startCamera in a further round would need the camera.
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"stopped.mp4", [&] { stream->stopStream(); }},
        {"unplugged.mp4", [&] { camera->unplug(); }},
    };
    for (const auto& [file, end] : endings) {
        startCamera();
        record(folder.filePath(file).toStdString());
        end();
        // Looks for the name, as the log still holds the take of the round before.
        ASSERT_TRUE(stopped.waitFor([&](const QString& saved) { return saved.endsWith(file); }));
        EXPECT_TRUE(Movie(folder.filePath(file).toStdString()).hasConstantRate(30));
    }
    EXPECT_EQ(log.lines("stop requested trigger=camera_stop lifecycle=2").size(), 2U);

    camera->plug();
    startCamera();
    record(path);
    // Nothing waits for a signal here: the file must be complete when the destructor returns.
    stream.reset();
    EXPECT_TRUE(Movie(path).hasConstantRate(30));
}

// A slot on the capture thread that drops the stream's last reference, or ends the interpreter, destroys the stream
// from within the delivery of a frame: the take is finished there as a stop would finish it.
TEST_F(StreamRecording, TheTakeSurvivesAStreamDestroyedFromWithinItsOwnFrame)
{
    std::atomic<bool> armed = false;
    std::promise<void> destroyed;
    // Connected before the camera starts, so that the capture thread comes to be after all that the slot uses.
    QObject::connect(
        stream.get(), &VideoStream::rawFrameReceived, stream.get(),
        [&] {
            // The exchange lets the slot act once, and not before the test has a take under way.
            if (!armed.exchange(false))
                return;
            stream.reset();
            destroyed.set_value();
        },
        Qt::DirectConnection);
    startCamera();
    record(path);
    armed = true;
    ASSERT_EQ(destroyed.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_THAT(filesIn(folder.path()), ElementsAre("片段.mp4"));
    EXPECT_TRUE(Movie(path).hasConstantRate(30));
}

} // namespace
} // namespace rerovo_vuz::test
