#include "recording/recorder_fixture.h"
#include "support/refusing_folders.h"

#include <cmath>
#include <numbers>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr int kSampleRate = 48'000;
constexpr int kAacFrame = 1024;

/// Mono AAC frames of a tone at half of full scale, the first of which is the encoder's priming.
std::vector<platform::EncodedSample> encodeTone(int seconds = 1)
{
    const QByteArray adts = runFfmpegTool(
        "ffmpeg",
        QString("-f lavfi -i aevalsrc=0.5*sin(2*PI*440*t):s=48000:d=%1 -c:a aac -f adts -").arg(seconds).split(' '));
    const auto timeOf = [](std::int64_t frame) { return Ticks((frame - 1) * kAacFrame * 10'000'000 / kSampleRate); };

    std::vector<platform::EncodedSample> samples;
    const auto* end = reinterpret_cast<const std::uint8_t*>(adts.constEnd());
    for (const auto* header = end - adts.size(); header < end;) {
        const auto* next = header + ((header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5);
        const auto frame = std::ssize(samples);
        samples.push_back({{header + 7, next}, timeOf(frame), timeOf(frame + 1) - timeOf(frame)});
        header = next;
    }
    return samples;
}

/// Delivers all of its sound at the last moment, and tells the session's story through the state callback.
class LateTone final : public RecordingAudio {
public:
    Status open(RecordingAudioHost& recording, platform::AacFormat& format) override
    {
        host = &recording;
        format = {kSampleRate, 1, 12'000, {0x11, 0x88}};
        return status::kOk;
    }
    void startRecordingAudioEncoder() override {}
    void startCapture() override { EXPECT_TRUE(host->isRecordingActive()); }
    void sampleWritten(Ticks, Ticks) override { ++written; }
    void signalCaptureStop() override {}
    void drain() override
    {
        if (!host || !host->videoClock().drain)
            return;
        EXPECT_FALSE(host->isRecordingActive());
        videoSlots = host->videoClock().drain->wallTargetSlots;
        for (const auto& sample : tone) {
            ++queued;
            EXPECT_EQ(host->queueEncodedAudioSample(sample), status::kOk);
        }
        drained = true;
    }
    void teardownRecordingAudio() override { host = nullptr; }

    void setStateCallback(const StateCallback& callback) override { tell = callback; }
    void setState(const std::string& state, const std::string& code, const std::string& stage) override
    {
        tell(code.empty() ? state : state + ' ' + code + ' ' + stage);
    }
    void markStopRequested() override { stopRequested = true; }

    std::vector<platform::EncodedSample> tone = encodeTone();
    RecordingAudioHost* host = nullptr;
    StateCallback tell;
    std::size_t written = 0;
    std::uint64_t videoSlots = 0;
    std::atomic<bool> stopRequested = false;
    std::atomic<bool> drained = false;
    /// Of the tone's frames, those that the drain has begun to queue.
    std::atomic<std::size_t> queued = 0;
};

class RecordingWithAudio : public RecorderFixture {
protected:
    void startWithSession()
    {
        ASSERT_TRUE(recorder.startRecordingWithAudioAsync(path, kFps, audio));
        playFirstFrame();
        ASSERT_TRUE(waitForReport("started"));
    }

    const std::shared_ptr<LateTone> audio = std::make_shared<LateTone>();
};

TEST_F(RecordingWithAudio, TheSoundIsWrittenToItsVeryEnd)
{
    startWithSession();
    pass(kFps - 2);
    recorder.stopRecording();

    EXPECT_THAT(reports.get(), ElementsAre("session starting", "session recording", "started " + path,
                                           "session finalizing", "session stopped", "stopped " + path));
    EXPECT_TRUE(audio->stopRequested);
    EXPECT_EQ(audio->videoSlots, 30U);
    EXPECT_EQ(audio->written, audio->tone.size());

    const Movie movie(path);
    EXPECT_EQ(movie.audio()["codec_name"], "aac");
    EXPECT_EQ(movie.audio()["start_pts"], 0);
    EXPECT_TRUE(movie.hasConstantRate(kFps));
    const std::vector<float> sound = movie.decodeSound();
    ASSERT_NEAR(sound.size(), kSampleRate, kAacFrame);
    double error = 0;
    for (int at = 0; at < kSampleRate - kAacFrame; ++at)
        error += std::abs(sound[at] - 0.5 * std::sin(2 * std::numbers::pi * 440 * at / kSampleRate));
    EXPECT_LT(error / kSampleRate, 0.02) << "the tone is out of phase, or has a gap";
}

// At the stop the sound comes all at once, more of it than the mux's queue holds, while the disk holds a write for
// longer than sound may wait for room during a take. During a stop it waits as long as the stop may, and all of it
// is written.
TEST_F(RecordingWithAudio, DuringAStopTheSoundWaitsForRoomAsLongAsTheStopMay)
{
    Gate disk;
    setWriterFaults({.beforeAudio = [&](std::uint64_t) { return disk.pass(), status::kOk; }});
    audio->tone = encodeTone(4);
    startWithSession();
    pass(kFps - 2);
    static_cast<void>(recorder.stopRecordingAsync());

    // One frame is at the disk and the drain waits for room with the 129th or the 130th: the disk may take the first
    // before the queue is full, or only once it is, and the drain is woken by the write's end, not by the taking.
    constexpr std::size_t kQueueRoom = 128;
    ASSERT_GT(audio->tone.size(), kQueueRoom + 2);
    ASSERT_TRUE(eventually([&] { return disk.isHolding() && audio->queued > kQueueRoom; }))
        << "queued " << audio->queued;
    clock.advance(RecordingMux::kLongestAudioWait + 1s);
    disk.open();

    ASSERT_TRUE(waitForReport("stopped"));
    EXPECT_FALSE(hasReport("failed"));
    EXPECT_EQ(audio->written, audio->tone.size());
    EXPECT_NEAR(Movie(path).decodeSound().size(), audio->tone.size() * kAacFrame, 2 * kAacFrame);
}

TEST_F(RecordingWithAudio, OnlyTheDefaultMicrophoneMayFailToStart)
{
    setWriterFaults({.addAudioStream = status::kInvalidMediaType});
    ASSERT_TRUE(recorder.startRecordingWithAudioAsync(path, kFps, audio));
    ASSERT_TRUE(waitForReport("session failed"));
    EXPECT_THAT(reports.get(), ElementsAre("session starting", "failed start 创建混合AAC轨失败: 0xc00d36b4",
                                           "session failed encoder_failed start"));
    EXPECT_THAT(filesOnDisk(), IsEmpty());

    microphone = std::make_shared<LateTone>();
    ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
    playFirstFrame();
    ASSERT_TRUE(waitForReport("warning audio_start_failed"));
    recorder.stopRecording();
    EXPECT_TRUE(log.contains("Recording audio startup failed: hr=0xc00d36b4 fallback=video_only"));
    EXPECT_TRUE(Movie(path).audio().isEmpty());
}

// A real folder that refuses the take at its very start: read-only, closed to writing, or closed even to a look.
// Every road of the start says so with the system's own code, and a session reads that permission was refused.
TEST_F(RecordingWithAudio, AFolderThatRefusesTheTakeSaysSoOnEveryStart)
{
    namespace fs = std::filesystem;
    struct ClosedFolder {
        ClosedFolder(fs::path closing, fs::perms mode)
            : folder(std::move(closing))
        {
            fs::permissions(folder, mode);
        }
        ~ClosedFolder() { fs::permissions(folder, fs::perms::owner_all); }

        fs::path folder;
        HeldToFileModes held;
    };
    const fs::path root = folder.path().toStdString();
    const auto readOnly = [&]() -> std::shared_ptr<void> {
        auto mount = std::make_shared<ReadOnlyFolder>(root.string());
        EXPECT_TRUE(mount->isReadOnly());
        return mount;
    };
    const auto closed = [&](fs::perms mode) {
        return [&, mode]() -> std::shared_ptr<void> {
            auto closing = std::make_shared<ClosedFolder>(root, mode);
            EXPECT_TRUE(closing->held.isHeld());
            return closing;
        };
    };
    const std::tuple<const char*, std::function<std::shared_ptr<void>()>, std::string> refusals[] = {
        {"read-only", readOnly, "创建 SinkWriter 失败: 0x80070013"},
        {"closed to writing", closed(fs::perms::owner_read | fs::perms::owner_exec),
         "创建 SinkWriter 失败: 0x80070005"},
        {"closed to a look", closed(fs::perms::none),
         "recording_failure stage=output_file_stat hr=0x80070005 native_reason=access_denied"},
    };
    for (const auto& [refusal, refuse, failure] : refusals) {
        SCOPED_TRACE(refusal);
        {
            const std::shared_ptr<void> refusing = refuse();
            EXPECT_FALSE(recorder.startRecording(path));
            EXPECT_FALSE(recorder.isRecording());

            ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
            ASSERT_TRUE(waitForReport("failed"));
            EXPECT_THAT(reports.exchange({}), ElementsAre(StartsWith("failed start " + failure)));

            ASSERT_TRUE(recorder.startRecordingWithAudioAsync(path, kFps, audio));
            ASSERT_TRUE(waitForReport("session failed"));
            EXPECT_THAT(reports.exchange({}), ElementsAre("session starting", StartsWith("failed start " + failure),
                                                          "session failed output_permission_denied start"));

            // A stop asked for while the start runs: the session learns why the start failed all the same.
            Gate starting;
            files->setFaults({.beforeStat = [&](const std::string&) { return starting.pass(), status::kOk; }});
            ASSERT_TRUE(recorder.startRecordingWithAudioAsync(path, kFps, audio));
            ASSERT_TRUE(eventually([&] { return starting.isHolding(); }));
            EXPECT_TRUE(recorder.stopRecordingAsync());
            starting.open();
            ASSERT_TRUE(waitForReport("failed start"));
            EXPECT_THAT(reports.exchange({}),
                        ElementsAre("session starting", "session failed output_permission_denied start",
                                    "session finalizing", "session failed finalize_failed finalize",
                                    StartsWith("failed start " + failure)));
            files->setFaults({});
        }
        EXPECT_THAT(filesOnDisk(), IsEmpty());
    }
}

TEST_F(RecordingWithAudio, AStalledDiskFillsTheQueueAndTheFirstFailureWins)
{
    setWriterFaults({.beforeAudio = [&](std::uint64_t) { return gate.pass(), status::kDiskFull; }});
    startWithSession();
    reports.set({});
    RecordingAudioHost& host = *audio->host;
    ASSERT_EQ(host.queueEncodedAudioSample(audio->tone[0]), status::kOk);
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));

    for (int queued = 0; queued < 128; ++queued)
        ASSERT_EQ(host.queueEncodedAudioSample(audio->tone[1]), status::kOk);
    clock.advance(2s);
    EXPECT_EQ(host.queueEncodedAudioSample(audio->tone[1]), status::kNotAccepting);
    host.latchRecordingFailure("audio_mux_backlog", status::kNotAccepting);
    gate.open();

    ASSERT_TRUE(waitForReport("failed"));
    EXPECT_THAT(reports.get(), ElementsAre("session failed mux_failed audio_mux_backlog", "session finalizing",
                                           "session failed finalize_failed finalize",
                                           "failed write recording_failure stage=audio_mux_backlog hr=0xc00d36b5 "
                                           "native_reason=not_accepting reason=封装写入跟不上，音频样本等待超时"));
    EXPECT_THAT(log.lines("first_failure=0"), ElementsAre(testing::HasSubstr("stage=audio_mux hr=0x80070070")));
    EXPECT_THAT(filesOnDisk(), IsEmpty());
}

TEST_F(RecordingWithAudio, TheFirstFailureGivesTheSessionAnErrorCode)
{
    // A write that stalls keeps the mux from seeing the failure of another thread, so that this one is the first.
    std::unique_ptr<Gate> disk;
    std::unique_ptr<Gate> encoding;
    const auto stallVideoWritesFrom = [&](std::uint64_t first) {
        setWriterFaults({.beforeVideo = [&, first](std::uint64_t number) {
            if (number >= first)
                disk->pass();
            return status::kOk;
        }});
    };
    const auto failVideoWrite = [&](Status failure) {
        return [=, this] {
            setWriterFaults({.beforeVideo = [=](std::uint64_t number) { return number == 2 ? failure : status::kOk; }});
        };
    };
    struct Case {
        std::function<void()> arrange;
        std::function<void()> whileStopping;
        std::string session;
    };
    const Case cases[] = {
        {failVideoWrite(status::kDiskFull), {}, "disk_full video_mux"},
        {failVideoWrite(status::kAccessDenied), {}, "output_permission_denied video_mux"},
        // A disk that the system has made read-only means the same to the user.
        {failVideoWrite(status::kWriteProtected), {}, "output_permission_denied video_mux"},
        {failVideoWrite(status::kNotSeekable), {}, "output_not_seekable video_mux"},
        // A full disk by another count is an ordinary failed write.
        {failVideoWrite(Status::fromWin32(0x27)), {}, "mux_failed video_mux"},
        {[&] {
             stallVideoWritesFrom(2);
             encoders->setFaults({.beforeInput = [&](std::uint64_t number) {
                 return number == 3 ? encoding->pass(), status::kFail : status::kOk;
             }});
         },
         [&] {
             ASSERT_TRUE(eventually([&] { return encoding->isHolding(); }));
             encoding->open();
             ASSERT_TRUE(waitForReport("session failed"));
         },
         "writer_failed encoder_"},
        {[&] {
             stallVideoWritesFrom(2);
             encoders->setFaults({.beginDrain = status::kFail});
         },
         [&] { ASSERT_TRUE(waitForReport("session failed")); }, "video_failed hardware_video_drain"},
        // Everything is encoded, but a write takes longer than any stop may: the stop's time is spent, as before,
        // whichever thread finds it first.
        {[&] { stallVideoWritesFrom(2); },
         [&] {
             ASSERT_TRUE(eventually([&] { return audio->drained.load(); }));
             clock.advance(61s);
         },
         "cfr_deadline_exceeded "},
    };
    for (const auto& [arrange, whileStopping, session] : cases) {
        SCOPED_TRACE(session);
        disk = std::make_unique<Gate>();
        encoding = std::make_unique<Gate>();
        audio->drained = false;
        arrange();
        startWithSession();
        reports.set({});
        pass(2);
        // Slots that the stop still has to fill.
        clock.advance(500ms);
        static_cast<void>(recorder.stopRecordingAsync());
        if (whileStopping)
            whileStopping();
        disk->open();

        ASSERT_TRUE(waitForReport("failed "));
        const auto all = reports.get();
        const auto first =
            std::ranges::find_if(all, [](const auto& each) { return each.starts_with("session failed"); });
        ASSERT_NE(first, all.end());
        EXPECT_THAT(*first, StartsWith("session failed " + session));
        // Where the stop's time is spent while a write is held, the file's own thread completes the take once the
        // write returns, and keeps it; everywhere else the failed take is deleted.
        if (session == "cfr_deadline_exceeded ") {
            ASSERT_TRUE(waitForReport("warning recording_kept_after_failure"));
            EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4"));
            EXPECT_TRUE(Movie(recordingTempPath(path)).hasConstantRate(kFps));
        } else {
            EXPECT_TRUE(eventually([&] { return filesOnDisk().empty(); })) << testing::PrintToString(filesOnDisk());
        }
        clearFaults();
        emptyFolder();
    }
}

} // namespace
} // namespace rerovo_vuz::test
