/*
 * Runs recordings with chosen audio inputs through the stream's asynchronous calls and checks the
 * signals and files that come out. The fixture brings a stream to its ready state, builds a
 * request from the stream's current generation, epoch and inventory, and logs state changes,
 * rejections and finished files. Most tests then use a simulated microphone; on Linux some record
 * real tones from a sound server and measure their level in the finished file. A request is a
 * snapshot, so it must be built after the stream is ready and goes stale when the stream changes.
 */
#include "stream/stream_fixture.h"
#include "support/movie.h"
#include "support/simulated_microphones.h"
#include "support/tones.h"

#ifdef __linux__
#include "platform/linux/sound_server.h"
#endif

#include <QJsonArray>
#include <QTemporaryDir>
#include <QUuid>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;

class AudioRecordingFixture : public StreamFixture {
protected:
    void SetUp() override
    {
        stream->requestStart();
        // The generation and the device epoch in a request must be those of a ready stream, so no
        // test may build one before this.
        ASSERT_TRUE(eventually([&] { return member(stream->streamLifecycleStateJson(), "ready") == "true"; }));
        nextFrame();
    }

    // Builds a request that should be accepted as it stands, with a fresh session id on each call.
    // Counters travel as decimal text, since a JSON number read as a double cannot hold all 64-bit
    // values.
    QJsonObject request(const QJsonArray& inputIds) const
    {
        const QString cameraId = QString::fromStdString(camera->id());
        return {
            {"schema", 1},
            {"session_id", QUuid::createUuid().toString()},
            {"source_id", ""},
            {"camera_id", cameraId},
            {"expected_stream_generation", QString::number(stream->streamGeneration())},
            {"expected_device_epoch", member(stream->streamLifecycleStateJson(), "device_epoch")},
            {"inventory_revision", member(VideoStream::recordingAudioInputsStateJson(cameraId), "inventory_revision")},
            {"input_ids", inputIds},
        };
    }

    bool start(const QJsonObject& document)
    {
        // Kept even if the request is then refused. A test that must not lose the id of a running
        // session calls the stream directly.
        sessionId = document["session_id"].toString();
        return stream->startRecordingWithAudioAsync(path, 30, compactJson(document));
    }

    /// Of the first input: its state, or the code of its error.
    [[nodiscard]] bool inputShows(const QString& expected) const
    {
        // A missing member reads as an undefined value, which equals no string, so the wait goes
        // on until the input appears.
        return states.waitFor([&](const QString& json) {
            const QJsonValue input = parseJsonObject(json).value("inputs")[0];
            return input["state"] == expected || input["error"]["code"] == expected;
        });
    }

    void stopAndWait()
    {
        ASSERT_TRUE(stream->stopRecordingWithAudioAsync(sessionId));
        // The signal comes when the file is finished; settling afterwards lets the last state
        // events arrive before a test reads the log.
        ASSERT_TRUE(saved.waitForCount(1));
        settle();
    }

    QTemporaryDir folder;
    // The suffix in capitals checks that its case does not matter. The path depends on the folder,
    // which therefore has to be declared first.
    std::string path = folder.filePath("take.MP4").toStdString();
    QString sessionId;
    SignalLog<VideoStream, const QString&> states{stream.get(), &VideoStream::recordingAudioStateChanged};
    SignalLog<VideoStream, const QString&> rejections{stream.get(), &VideoStream::recordingAudioRequestRejected};
    SignalLog<VideoStream, const QString&> saved{stream.get(), &VideoStream::recordingStopped};
};

class AudioRecording : public AudioRecordingFixture {
protected:
    // The stream belongs to a base class and would outlive the microphones declared here. Stopping
    // it in this body ends its use of them before they are destroyed.
    ~AudioRecording() override { stream->stopStream(); }

    /// The code of the one rejection that there must have been since the last call.
    QString rejection(const char* stage = "acceptance")
    {
        EXPECT_EQ(rejections.count(), 1u);
        // With an empty log the text stays empty and the check below fails, rather than reading a
        // last entry that is not there.
        const QString error = rejections.count() ? member(std::get<0>(rejections.last()), "error") : "";
        EXPECT_THAT(error, HasMembers({{"category", "request_rejected"}, {"stage", stage}, {"recoverable", false}}));
        // Lets the next call expect exactly one rejection again.
        rejections.clear();
        return member(error, "code");
    }

    SimulatedMicrophones microphones;
    const std::shared_ptr<simulation::SimulatedMicrophone> microphone = microphones.add();
    const QString id = QString::fromStdString(microphone->id());
};

TEST_F(AudioRecording, EachFaultOfARequestHasItsCode)
{
    // Inserting an undefined value into a QJsonObject removes the key, so these rows test a
    // missing member.
    const QJsonValue absent = QJsonValue::Undefined;
    const QString prefix = "windows-mmdevice:";
    // Rows with two faults fix the order of the checks. Five ids exceed the limit even though they
    // are numbers, not text, and of several bad ids the first decides. An epoch of 2^64 does not
    // fit and is invalid, while 2^64 - 1 is merely stale. The two rows with the id "used" must
    // stay in this order: the first is refused as stale but uses up the id, so the second is
    // refused for repeating it.
    const struct {
        const char* code;
        QList<std::pair<QString, QJsonValue>> changes;
    } cases[] = {
        {"invalid_request", {{"schema", absent}}},
        {"unsupported_schema", {{"schema", "1"}}},
        {"unsupported_schema", {{"schema", 1.5}}},
        {"invalid_request", {{"allow_unavailable_inputs", true}}},
        {"invalid_request", {{"source_id", absent}, {"source", ""}}},
        {"invalid_request", {{"schema", 2}, {"allow_unavailable_inputs", false}}},
        {"invalid_request", {{"schema", 2}, {"allow_unavailable_inputs", true}, {"input_ids", QJsonArray()}}},
        {"invalid_request", {{"session_id", ""}}},
        {"invalid_request", {{"expected_device_epoch", 0}}},
        {"invalid_request", {{"expected_device_epoch", "01"}}},
        {"invalid_request", {{"expected_device_epoch", "18446744073709551616"}}},
        {"stale_stream", {{"expected_device_epoch", "18446744073709551615"}}},
        {"stale_stream", {{"expected_stream_generation", "0"}, {"session_id", "used"}}},
        {"invalid_request", {{"session_id", "used"}}},
        {"input_limit_exceeded", {{"input_ids", QJsonArray{1, 2, 3, 4, 5}}}},
        {"invalid_request", {{"input_ids", QJsonArray{prefix, id, id}}}},
        {"duplicate_identity", {{"input_ids", QJsonArray{id, id, prefix}}}},
        {"source_mismatch", {{"source_id", "left"}}},
        {"source_mismatch", {{"camera_id", "another"}}},
        {"stale_inventory", {{"inventory_revision", "9"}}},
        {"selection_unavailable", {{"input_ids", QJsonArray{id, prefix + "absent"}}}},
    };
    for (const auto& [code, changes] : cases) {
        // Each row starts from a valid request, so that nothing but its own changes can be the
        // cause.
        QJsonObject document = request({id});
        for (const auto& [key, value] : changes)
            document.insert(key, value);
        EXPECT_FALSE(start(document));
        EXPECT_EQ(rejection(), code) << compactJson(document).toStdString();
    }

    // Opening for writing creates the empty file, which a recording must refuse to overwrite.
    ASSERT_TRUE(QFile(folder.filePath("taken.mp4")).open(QIODevice::WriteOnly));
    const std::string here = folder.path().toStdString();
    const std::tuple<const char*, std::string, int> calls[] = {
        {"invalid_fps", path, 0},
        {"invalid_fps", path, 241},
        {"invalid_path", "take.mp4", 30},
        {"invalid_path", here + "/take.mov", 30},
        {"invalid_path", here + "/missing/take.mp4", 30},
        {"invalid_path", here + "/taken.mp4", 30},
    };
    for (const auto& [code, file, fps] : calls) {
        EXPECT_FALSE(stream->startRecordingWithAudioAsync(file, fps, compactJson(request({id}))));
        EXPECT_EQ(rejection(), code) << file;
    }

    // The document is judged before the path, so this path without a suffix is not what gets
    // reported. With nothing to read an id from, the session id is null, and the tab is escaped in
    // the answer.
    EXPECT_FALSE(stream->startRecordingWithAudioAsync("/a\tb", 30, "[not JSON"));
    EXPECT_THAT(rejections.all(), ElementsAre(std::tuple(
                                      R"({"schema":1,"session_id":null,"source_id":"","file_path":"/a\u0009b","error":)"
                                      R"({"category":"request_rejected","code":"invalid_request",)"
                                      R"("stage":"acceptance","recoverable":false}})")));
    // None of the refused calls has left a file behind, not even a temporary one.
    EXPECT_THAT(filesIn(folder.path()), ElementsAre("taken.mp4"));
}

TEST_F(AudioRecording, TellsItsWholeStoryAndAnswersOnlyToItsOwnId)
{
    const QJsonObject second = request({id});
    ASSERT_TRUE(start(request({id})));
    // Sent without start(), which would replace the id of the running session that stopAndWait()
    // needs.
    EXPECT_FALSE(stream->startRecordingWithAudioAsync(path, 30, compactJson(second)));
    EXPECT_EQ(rejection(), "recording_busy");
    EXPECT_FALSE(stream->stopRecordingWithAudioAsync("another"));
    // Has to be read before rejection(), which clears the log. The answer repeats the foreign id
    // but names the file being recorded.
    EXPECT_THAT(std::get<0>(rejections.last()),
                HasMembers({{"session_id", "another"}, {"file_path", QString::fromStdString(path)}}));
    EXPECT_EQ(rejection("stop"), "stale_session");

    ASSERT_TRUE(inputShows("recording"));
    stopAndWait();

    QStringList story;
    int revision = 0;
    for (const auto& [json] : states.all()) {
        // The revision goes up by one with each event, starting at 1, so a lost or repeated event
        // would show.
        EXPECT_THAT(json, HasMembers({{"session_id", sessionId}, {"event_revision", QString::number(++revision)}}));
        story << member(json, "state");
    }
    // This removes later repeats as well as neighbouring ones, so the list shows the order in
    // which states first appear.
    story.removeDuplicates();
    EXPECT_THAT(story, ElementsAre("starting", "recording", "finalizing", "stopped"));
    EXPECT_FALSE(stream->stopRecordingWithAudioAsync(sessionId));
    EXPECT_EQ(rejection("stop"), "stale_session");
}

TEST_F(AudioRecording, ADeferredInputIsPickedUpAndAStoppedStreamStillSavesTheFile)
{
    microphone->unplug();
    QJsonObject deferred = request({id});
    deferred["schema"] = 2;
    deferred["allow_unavailable_inputs"] = true;
    // A wrong revision makes a request of schema 1 stale, but one that allows unavailable inputs
    // is accepted with it.
    deferred["inventory_revision"] = "99";
    ASSERT_TRUE(start(deferred));
    ASSERT_TRUE(inputShows("device_disconnected"));
    microphone->plug();
    // The same recording takes the microphone up once it is back, with no new request.
    ASSERT_TRUE(inputShows("recording"));

    stream->stopStream();
    // No stop of the recording was asked for; ending the stream finishes the file.
    ASSERT_TRUE(saved.waitForCount(1));
    settle();
    EXPECT_EQ(member(std::get<0>(states.last()), "state"), "recording") << "the rest is of an old generation";

    // The first file exists by now, and a recording does not overwrite one.
    path += ".mp4";
    startAndVerify();
    EXPECT_FALSE(start(request({id})));
    EXPECT_EQ(rejection(), "stale_stream") << "only a managed stream is ever ready";
}

#ifdef __linux__

class RealSoundServer : public AudioRecordingFixture {
protected:
    ~RealSoundServer() override { stream->stopStream(); }

    /// In the best 20 ms, since a busy machine may leave gaps.
    double levelInFile(double hertz) const
    {
        const Movie movie(path);
        const std::vector<float> sound = channelOf(movie.decodeSound(), 0, movie.audio()["channels"].toInt());
        double level = 0;
        // At 48,000 samples a second a window is 960 samples, and each starts halfway into the one
        // before. Sound shorter than one window gives a level of 0.
        for (std::size_t at = 0; at + 960 <= sound.size(); at += 480)
            level = std::max(level, levelOf(hertz, std::span(sound).subspan(at, 960)));
        return level;
    }

    void see(int frames) const
    {
        for (; frames > 0; --frames)
            nextFrame();
    }

    // Goes before the stream of the base class, hence the stop in the destructor above.
    SoundServer server;
};

TEST_F(RealSoundServer, AChosenSourceIsHeardUntilItIsRemoved)
{
    // The source must exist before the request is built, since schema 1 refuses an id that is not
    // in the inventory.
    server.addTone("chosen", 1000);
    ASSERT_TRUE(start(request({"windows-mmdevice:chosen"})));
    ASSERT_TRUE(inputShows("recording"));
    see(10);
    server.removeTones();
    // Losing the only input does not end the recording, so it still has to be stopped.
    ASSERT_TRUE(inputShows("device_disconnected"));
    stopAndWait();
    // This is 0.5 divided by the square root of 2, about 3 dB below the level that the plain
    // recording finds for its tone.
    EXPECT_NEAR(levelInFile(1000), 0.354, 0.02);
}

TEST_F(RealSoundServer, APlainRecordingHasTheDefaultSourceOrGoesOnWithoutAServer)
{
    const SignalLog warnings(stream.get(), &VideoStream::recordingWarning);
    server.addTone("usual", 500);
    stream->startRecording(path);
    // Frames may come before the first sound, so the ten frames are counted from the first sample
    // on.
    ASSERT_TRUE(log.waitFor("Recording audio first sample"));
    see(10);
    stream->stopRecording();
    EXPECT_EQ(Movie(path).audio()["sample_rate"], "48000");
    EXPECT_NEAR(levelInFile(500), 0.5, 0.03);

    server.quit();
    // With the server gone, the inventory is an empty list and not an error.
    EXPECT_THAT(VideoStream::recordingAudioInputsStateJsonV2(""), HasMembers({{"inputs", QJsonArray()}}));
    path += ".mp4";
    ASSERT_TRUE(stream->startRecordingAsync(path));
    ASSERT_TRUE(warnings.waitForCount(1));
    stream->stopRecording();
    EXPECT_EQ(warnings.last(),
              std::tuple("audio_start_failed", QString::fromStdString(path), "麦克风启动失败，已继续录制无声视频"));
    // The file has no audio track at all, rather than a silent one.
    EXPECT_TRUE(Movie(path).audio().isEmpty());
}

#endif

} // namespace
} // namespace rerovo_vuz::test
