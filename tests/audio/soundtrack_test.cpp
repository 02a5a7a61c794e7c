/*
 * Records films through the real recorder with simulated microphones and a simulated clock, then
 * decodes them and measures the sound. Soundtrack holds what both kinds of recording share; Mix
 * records chosen inputs through an AudioRecordingSession, and DefaultMicrophone records one device
 * without a mixer. A test begins a recording, waits for capture, plays the first picture and then
 * moves time on picture by picture. Between steps the helpers wait for the worker threads to catch
 * up, because time that runs ahead of them would look like late or missing sound. Failures are
 * provoked by replacing platform adapters, by setting faults or by holding a thread at a gate.
 */
#include "audio/default_microphone_audio.h"
#include "audio/mixed_audio.h"
#include "base/qt_json.h"
#include "platform/resamplers.h"
#include "recording/recorder_fixture.h"
#include "support/simulated_microphones.h"
#include "support/tones.h"

#include <QDir>
#include <QJsonArray>

namespace rerovo_vuz::test {
namespace {

using namespace recording;
using platform::PcmFormat;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Microphone = std::shared_ptr<simulation::SimulatedMicrophone>;

// Sound frames for one picture: 48,000 a second divided by 30 pictures a second.
constexpr std::size_t kSlotFrames = 1600;

/// Sound through the real recorder. Time moves one video frame at a time, so every sample has a known place.
class Soundtrack : public RecorderFixture {
protected:
    /// A tone of 1 kHz begins together with a white picture.
    void flashAndBeep(const Microphone& source)
    {
        // The tone is a cosine, so its first sample is already at the peak of 0.5 and crosses the
        // 0.1 threshold of beepDelay() at once. A sine would start at zero and be noticed later.
        const double now = std::chrono::duration<double>(hostNow()).count();
        source->play(
            [now](double time) { return time < now ? 0 : 0.5 * std::cos(2000 * std::numbers::pi * (time - now)); });
        offer(235);
    }

    /// By how many milliseconds the beep comes after the beginning of the white picture's frame.
    double beepDelay() const
    {
        const Movie movie(path);
        const auto pictures = movie.decodeFrames();
        const auto flash = std::ranges::find_if(pictures, [](auto& each) { return uchar(each[0]) > 200; });
        const std::vector<float> sound = movie.decodeSound();
        const auto beep = std::ranges::find_if(sound, [](float value) { return std::abs(value) > 0.1; });

        const QJsonObject& track = movie.audio();
        // The decoded values are interleaved, so a position is divided by rate times channels: in
        // 48,000 Hz stereo, value 96,000 lies one second after the track's start time.
        const double valuesPerSecond = track["sample_rate"].toString().toDouble() * track["channels"].toDouble();
        const double heard = track["start_time"].toString().toDouble() + double(beep - sound.begin()) / valuesPerSecond;
        return 1000 * (heard - double(flash - pictures.begin()) / kFps);
    }

    /// Waits for the failure, which must leave nothing behind.
    void expectFailure(const std::string& stage)
    {
        // Time limits in the recorder run on the simulated clock, so it has to move while the test
        // waits.
        ASSERT_TRUE(eventually([&] {
            clock.advance(1ms);
            return std::ranges::any_of(reports.get(), [](const auto& each) { return each.starts_with("failed"); });
        }));
        // The space after the stage keeps a longer stage name with the same beginning from
        // matching.
        EXPECT_THAT(reports.get(), Contains(HasSubstr("recording_failure stage=" + stage + ' ')));
        EXPECT_THAT(filesOnDisk(), IsEmpty());
        recorder.stopRecording();
        // Clears the reports, so that a second recording in the same test cannot match the failure
        // of the first.
        reports.set({});
    }

    SimulatedMicrophones microphones;
};

class Mix : public Soundtrack {
protected:
    void begin(std::vector<Microphone> chosen)
    {
        inputs = std::move(chosen);
        RecordingRequest request;
        std::ranges::transform(inputs, std::back_inserter(request.inputIds), &simulation::SimulatedMicrophone::id);
        session = std::make_shared<AudioRecordingSession>(request);
        ASSERT_TRUE(recorder.startRecordingWithAudioAsync(path, kFps, std::make_shared<MixedAudio>(session)));
    }

    void start(std::vector<Microphone> chosen)
    {
        begin(std::move(chosen));
        ASSERT_TRUE(eventually([&] {
            // An unplugged input will never capture and is not waited for. With no inputs the
            // condition holds at once.
            return std::ranges::all_of(inputs, [](auto& each) { return each->isCapturing() || !each->isPluggedIn(); });
        }));
        inStep([&] { playFirstFrame(); });
        ASSERT_TRUE(waitForReport("started"));
    }

    /// Lets time pass, and waits until the mixer has heard of it from every input that is capturing.
    void inStep(const std::function<void()>& passTime)
    {
        // Counters and the list of capturing inputs are taken before time passes; an input that
        // begins to capture during the step is not waited for.
        const auto before = session->mixer().counters();
        std::vector<std::size_t> capturing;
        for (std::size_t input = 0; input < inputs.size(); ++input) {
            if (inputs[input]->isCapturing())
                capturing.push_back(input);
        }
        passTime();
        for (const std::size_t input : capturing) {
            ASSERT_TRUE(eventually([&] {
                // One picture brings about 1600 frames, so more than 1000 shows that the step has
                // arrived, with room for frames still held on the way. A step shorter than about
                // 21 ms brings fewer than 1000 and must not be passed through here. An input that
                // stops capturing ends the wait.
                return !inputs[input]->isCapturing()
                    || (inputs[input]->isCaughtUp()
                        && session->mixer().counters()[input].received > before[input].received + 1000);
            }));
        }
    }

    void play(int count)
    {
        for (; count > 0; --count)
            inStep([&] { pass(1); });
    }

    void playUntil(std::size_t input, const QString& state)
    {
        // The limit on slots makes the test fail when a state never comes, instead of looping for
        // ever.
        while (history(input).last() != state && slot < 1000)
            play(1);
        ASSERT_EQ(history(input).last(), state);
    }

    /// The states that the documents have shown for an input, with their codes.
    QStringList history(std::size_t input) const
    {
        QStringList states;
        for (const std::string& report : reports.get()) {
            // The first word of a report is cut off and the rest is read as JSON. Reports without
            // a document give an empty state and are skipped below.
            const QJsonObject document = parseJsonObject(QString::fromStdString(report).section(' ', 1));
            const QJsonValue entry = document["inputs"][qsizetype(input)];
            // State and code are joined, as in "failed device_disconnected"; without an error the
            // trailing space is trimmed.
            const QString state = (entry["state"].toString() + ' ' + entry["error"]["code"].toString()).trimmed();
            // Checked for every report read: an input contributes exactly while it is recording.
            EXPECT_EQ(entry["contributing"].toBool(), state == "recording");
            // Neighbouring repeats are folded into one, since a document is also sent when only
            // another input has changed.
            if (!state.isEmpty() && (states.isEmpty() || states.last() != state))
                states << state;
        }
        return states;
    }

    /// The left channel.
    std::vector<float> finish()
    {
        recorder.stopRecording();
        const Movie movie(path);
        EXPECT_EQ(movie.audio()["sample_rate"], "48000");
        EXPECT_EQ(movie.audio()["channels"], 2);
        // The track must be exactly 1600 frames for each picture, neither cut short nor running
        // on.
        EXPECT_EQ(movie.audio()["duration_ts"], qint64(movie.decodeFrames().size() * kSlotFrames));
        return channelOf(movie.decodeSound(), 0);
    }

    static std::span<const float> slotsOf(const std::vector<float>& sound, std::size_t first, std::size_t end)
    {
        // Slots from first up to but not including end. The span refers to the vector passed in,
        // which must outlive it.
        return std::span(sound).subspan(first * kSlotFrames, (end - first) * kSlotFrames);
    }

    // The two tones differ in frequency so that each can be measured alone in the mix. This one is
    // 44,100 Hz mono and has to be resampled and spread to two channels.
    const Microphone low = microphones.add({.format = PcmFormat::integer(44'100, 1), .toneHz = 600});
    const Microphone high = microphones.add({.toneHz = 1500});
    std::vector<Microphone> inputs;
    std::shared_ptr<AudioRecordingSession> session;
};

TEST_F(Mix, BothTonesRunUnbrokenFromTheFirstFrameToTheStop)
{
    start({low, high});
    playUntil(0, "recording");
    playUntil(1, "recording");
    play(15);
    const std::vector<float> sound = finish();

    // The last slot is also measured alone, because a dropout just before the stop would hardly
    // change the level of the whole film.
    for (const auto stretch : {slotsOf(sound, 0, slot), slotsOf(sound, slot - 1, slot)}) {
        EXPECT_NEAR(levelOf(600, stretch), 0.177, 0.005);
        EXPECT_NEAR(levelOf(1500, stretch), 0.177, 0.005);
    }
    EXPECT_THAT(history(0), ElementsAre("starting", "recording", "ended"));
}

TEST_F(Mix, IsInStepWithAVideoThatBeginsLate)
{
    low->play([](double) { return 0; });
    // begin() is used instead of start(), which would play the first picture straight away.
    begin({low});
    ASSERT_TRUE(eventually([&] { return low->isCapturing(); }));
    // 150 packets of 30 ms are 4.5 s of sound before there is any picture, and none of it may
    // shift the beep.
    for (int packet = 0; packet < 150; ++packet)
        inStep([&] { clock.advance(30ms); });

    inStep([&] { playFirstFrame(); });
    play(5);
    flashAndBeep(low);
    playUntil(0, "recording");
    play(3);
    recorder.stopRecording();

    EXPECT_NEAR(beepDelay(), 1, 1);
    EXPECT_THAT(history(0), ElementsAre("starting", "recording", "ended"));
}

TEST_F(Mix, NoInputsMakeASilentTrack)
{
    start({});
    play(5);
    EXPECT_THAT(finish(), testing::Each(0));
}

TEST_F(Mix, AnUnpluggedInputIsSilentUntilItReturns)
{
    start({low, high});
    playUntil(0, "recording");
    low->unplug();
    playUntil(0, "failed device_disconnected");
    // The slot in which the loss was noticed may still contain some of the tone, so silence is
    // measured from the next one.
    const std::size_t lost = slot + 1;
    play(5);
    const std::size_t plugged = slot;
    low->plug();
    playUntil(0, "recording");
    const std::size_t back = slot;
    play(4);
    const std::vector<float> sound = finish();

    EXPECT_THAT(history(0),
                ElementsAre("starting", "recording", "failed device_disconnected", "recovering", "recording", "ended"));
    EXPECT_THAT(history(1), ElementsAre("starting", "recording", "ended"));
    EXPECT_LT(levelOf(600, slotsOf(sound, lost, plugged)), 0.002);
    EXPECT_NEAR(levelOf(600, slotsOf(sound, back, slot)), 0.177, 0.005);
    // The other input is measured over the whole film: neither the loss nor the return may be
    // heard in it.
    EXPECT_NEAR(levelOf(1500, slotsOf(sound, 0, slot)), 0.177, 0.005);
}

TEST_F(Mix, AnInputThatGoesWrongFailsAloneAndTellsWhy)
{
    start({high});
    playUntil(0, "recording");
    // Three causes follow one another on the same input. The lane keeps trying to reopen the
    // device, so each new cause replaces the code, and the recording can still be finished
    // normally.
    high->play([](double) { return NAN; });
    playUntil(0, "failed capture_failed");
    high->refuse(status::kAccessDenied);
    playUntil(0, "failed permission_denied");
    high->setDisabled(true);
    playUntil(0, "failed device_disconnected");
    finish();
}

TEST_F(Mix, AStalledResamplerFailsItsInputInsteadOfPilingUpSound)
{
    struct Stalling final : platform::Resamplers {
        Status create(std::uint32_t, std::uint32_t, std::uint32_t, std::unique_ptr<platform::Resampler>&) override
        {
            // Holds the thread that asks for a resampler, so that captured packets have nowhere to
            // go.
            gate->pass();
            return status::kFail;
        }
        Gate* gate = nullptr;
    };
    const ScopedAdapter resamplers(platform::resamplers(), std::make_shared<Stalling>());
    resamplers->gate = &gate;

    begin({low});
    ASSERT_TRUE(eventually([&] { return low->isCapturing(); }));
    int packets = 0;
    // Packets are 10 ms, too short for inStep(), so only the capture side is waited for. The loop
    // ends once the lane leaves "starting", or after 100 packets.
    for (; history(0).last() == "starting" && packets < 100; ++packets) {
        clock.advance(10ms);
        ASSERT_TRUE(eventually([&] { return low->isCaughtUp(); }));
    }
    ASSERT_TRUE(eventually([&] { return history(0).last() == "failed capture_failed"; }));
    // More than 64 packets must have been accepted before the lane gives up.
    EXPECT_GT(packets, 64);
    // Opened before the stop, which could otherwise wait for the thread held in create().
    gate.open();
    recorder.stopRecording();
}

TEST_F(Mix, AFailureOfTheMixOrTheEncoderFailsTheRecording)
{
    for (const auto& [thread, stage] :
         {std::pair("audio-mix", "audio_mix_com"), {"audio-encoder", "audio_encoder_com"}}) {
        threads->failApartment(thread, status::kFail);
        // One failure of a shared thread ends the whole recording, whereas a device failure ends
        // only its own lane.
        begin({high});
        expectFailure(stage);
        clearFaults();
    }
    threads->failStart("audio-lane");
    begin({high});
    expectFailure("audio_mix_thread");
    clearFaults();

    // A disk that has stalled, and no thread to stop on: the load check stops the take on its own thread, before the
    // sound would give up, and the stop gives up on the write that does not return once its time is spent.
    setWriterFaults(
        {.beforeAudio = [&](std::uint64_t number) { return number < 3 ? status::kOk : (gate.pass(), status::kOk); }});
    start({});
    // Set only after the start, so that the take begins normally and just the stop has to do
    // without its thread.
    threads->failStart("record-stop");
    EXPECT_TRUE(eventually([&] {
        clock.advance(50ms);
        return std::ranges::any_of(reports.get(), [](const auto& each) { return each.starts_with("failed"); });
    }));
    EXPECT_TRUE(log.contains("Recording load protection: action=stop"));
    EXPECT_FALSE(log.contains("audio_mux_backlog"));
    EXPECT_THAT(reports.get(), Contains(HasSubstr("recording_failure stage=audio_mux_stalled ")));
    gate.open();
    // Pictures had reached the file, so it is completed and kept once the write that held it has returned.
    EXPECT_TRUE(
        eventually([&] { return log.contains("the take is complete, and kept as " + recordingTempPath(path)); }));
    EXPECT_THAT(filesOnDisk(), ElementsAre("clip.part.mp4"));
    EXPECT_TRUE(Movie(recordingTempPath(path)).hasConstantRate(kFps));
}

TEST_F(Mix, CatchingUpAfterAPauseIsNoStallOfTheDisk)
{
    struct Counting final : platform::AacEncoder {
        Status processInput(const platform::PcmSample& sample) override { return real->processInput(sample); }
        Status beginDrain() override { return real->beginDrain(); }
        Status processOutput(platform::EncodedSample& sample) override
        {
            const Status result = real->processOutput(sample);
            *frames += result.succeeded();
            return result;
        }
        std::unique_ptr<platform::AacEncoder> real;
        std::atomic<int>* frames = nullptr;
    };
    struct Encoders final : platform::AacEncoders {
        Status open(platform::AacFormat& format, std::unique_ptr<platform::AacEncoder>& encoder) override
        {
            auto counting = std::make_unique<Counting>();
            counting->frames = &frames;
            const Status result = real->open(format, counting->real);
            encoder = std::move(counting);
            return result;
        }
        // Fetched while this object is being built, before ScopedAdapter puts it in place. Fetched
        // later it would be this object, and open() would call itself.
        std::shared_ptr<platform::AacEncoders> real = platform::aacEncoders().get();
        std::atomic<int> frames = 0;
    };
    const ScopedAdapter aac(platform::aacEncoders(), std::make_shared<Encoders>());

    // The mix has three seconds to make up, and one write lasts until there is a frame too many for the queue.
    const auto overflows = [&] { return aac->frames > 4 + 128; };
    setWriterFaults({.beforeAudio = [&](std::uint64_t number) {
        // Only write 3 is held, until enough frames have been encoded behind it; the others return
        // at once.
        EXPECT_TRUE(number != 3 || eventually(overflows));
        return status::kOk;
    }});
    start({});
    // Three seconds are 144,000 samples, or about 140 AAC frames of 1024, which is enough to pass
    // the 132 that overflows() tests for.
    clock.advance(3s);
    // The comma moves the clock by 100 µs at each poll and returns overflows(), so waiting threads
    // go on while the film hardly grows.
    ASSERT_TRUE(eventually([&] { return clock.advance(100us), overflows(); }));

    EXPECT_GT(finish().size(), 3u * 48'000);
    EXPECT_THAT(reports.get(), Contains("stopped " + path));
}

TEST_F(Mix, TheDiagnosticsIndexEverySampleThatTheyKeep)
{
    const QTemporaryDir diagnostics;
    // The variable is needed only during the start and is removed right after it, so that later
    // recordings in this process write no diagnostics.
    qputenv("REROVO_VUZ_AUDIO_DIAGNOSTICS_DIR", diagnostics.path().toUtf8());
    testing::internal::CaptureStderr();
    start({low, high});
    qunsetenv("REROVO_VUZ_AUDIO_DIAGNOSTICS_DIR");
    play(4);
    recorder.stopRecording();
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        testing::ContainsRegex("AudioTimeline. session=[0-9]+ lane=1 consumed=9600 received=804[78] .* final=1"));

    QFile csv(diagnostics.filePath(QDir(diagnostics.path()).entryList({"audio-*.csv"}).value(0)));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArrayList columns = csv.readLine().trimmed().split(',');
    std::map<qint64, qint64> floatsByFile;
    while (!csv.atEnd()) {
        const QByteArrayList row = csv.readLine().trimmed().split(',');
        ASSERT_EQ(row.size(), columns.size());
        // Cells are found by the column's name in the header line, so the order of the columns
        // does not matter.
        const auto cell = [&](const char* name) { return row.at(columns.indexOf(name)).toLongLong(); };
        // Stage and lane make one key, which is also the number in the sound file's name: stage 2,
        // lane 0 is 8.
        qint64& floats = floatsByFile[cell("stage") * 4 + cell("lane")];
        // Each row must begin where the previous row of the same file ended, so the index has no
        // gaps and no overlaps.
        EXPECT_EQ(cell("file_value_offset"), floats);
        floats += cell("frames") * cell("channels");
    }

    EXPECT_EQ(floatsByFile.size(), 5u);
    // 9600 frames are six slots of 1600, the same as the consumed count above, and each has two
    // values.
    EXPECT_EQ(floatsByFile[8], 2 * 9600);
    // The ".csv" ending is replaced by the key, as in "-8.f32". At four bytes a float, the file
    // must hold exactly what the rows account for.
    for (const auto& [index, floats] : floatsByFile)
        EXPECT_EQ(QFileInfo(csv.fileName().chopped(4) + QString("-%1.f32").arg(index)).size(), floats * 4) << index;
}

class DefaultMicrophone : public Soundtrack {
protected:
    void begin(const Microphone& expected)
    {
        source = expected;
        microphone = std::make_shared<DefaultMicrophoneAudio>();
        ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
        ASSERT_TRUE(eventually([&] { return source->isCapturing(); }));
    }

    void start(const Microphone& expected)
    {
        begin(expected);
        // Gives the microphone 10 ms of sound to deliver before the first picture.
        clock.advance(10ms);
        playFirstFrame();
        ASSERT_TRUE(waitForReport("started"));
    }

    void play(int count)
    {
        for (; count > 0; --count) {
            // There is no mixer whose counters could be watched, so the wait is for the device's
            // sound to be collected before time moves on.
            ASSERT_TRUE(eventually([&] { return source->isCaughtUp(); }));
            pass(1);
        }
    }

    Microphone source;
};

TEST_F(DefaultMicrophone, IsRecordedInItsOwnFormatAndInStep)
{
    for (const PcmFormat format : {PcmFormat::integer(44'100, 1), PcmFormat::integer(48'000, 2)}) {
        // Amplitude 0 makes the beep the first thing that can be heard.
        start(microphones.add({.format = format, .amplitude = 0}));
        play(5);
        flashAndBeep(source);
        play(5);
        recorder.stopRecording();

        // The exact list also rules out a warning, and exchange() empties it for the next format.
        EXPECT_THAT(reports.exchange({}), ElementsAre("started " + path, "stopped " + path));
        EXPECT_EQ(Movie(path).audio()["sample_rate"], QString::number(format.sampleRate));
        EXPECT_EQ(Movie(path).audio()["channels"], int(format.channels));
        EXPECT_NEAR(beepDelay(), 1, 1);
        // The old microphone and film are removed, so that the next round can only use and measure
        // its own.
        source->unplug();
        QFile::remove(QString::fromStdString(path));
    }
}

TEST_F(DefaultMicrophone, ThatStaysQuietLeavesASilentFilm)
{
    const Microphone quiet = microphones.add();
    quiet->setStalled(true);
    begin(quiet);
    ASSERT_TRUE(eventually([&] {
        // Time is moved only while the device is open, since it is the wait for its first sound
        // that has to run out.
        if (quiet->isCapturing())
            clock.advance(100ms);
        return log.contains("Recording audio startup failed: hr=0x80070015 fallback=video_only");
    }));
    playFirstFrame();
    ASSERT_TRUE(waitForReport("warning audio_start_failed"));
    recorder.stopRecording();
    EXPECT_TRUE(Movie(path).audio().isEmpty());
}

TEST_F(DefaultMicrophone, ThatIsLostFailsTheRecording)
{
    start(microphones.add());
    // In a mix an unplugged input fails alone; here it is the only sound, and its loss ends the
    // recording. A stream that ends by itself is reported under a different stage.
    source->unplug();
    expectFailure("audio_capture");

    start(microphones.add());
    source->endStream();
    expectFailure("audio_eos");
}

TEST_F(DefaultMicrophone, ThatDiesDuringTheStartIsReportedToo)
{
    struct Slow final : platform::AacEncoders {
        Status open(platform::AacFormat& format, std::unique_ptr<platform::AacEncoder>& encoder) override
        {
            // Holds the start while the encoder is being opened, which leaves time to lose the
            // device in the middle of it.
            gate->pass();
            return real->open(format, encoder);
        }
        std::shared_ptr<platform::AacEncoders> real = platform::aacEncoders().get();
        Gate* gate = nullptr;
    };
    const ScopedAdapter slow(platform::aacEncoders(), std::make_shared<Slow>());
    slow->gate = &gate;

    begin(microphones.add());
    clock.advance(10ms);
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    source->unplug();
    // Capture must have ended before the gate opens; otherwise the loss might come after the start
    // and test nothing new.
    ASSERT_TRUE(log.waitFor("Recording audio stopped"));
    gate.open();
    expectFailure("audio_capture");
}

} // namespace
} // namespace rerovo_vuz::test
