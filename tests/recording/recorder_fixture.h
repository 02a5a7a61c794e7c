#pragma once

#include "frames/nv12.h"
#include "platform/simulated/faulty_files.h"
#include "platform/simulated/faulty_h264_encoders.h"
#include "platform/simulated/faulty_mp4_writers.h"
#include "platform/simulated/faulty_threads.h"
#include "recording/cfr_grid.h"
#include "recording/recorder.h"
#include "support/log_capture.h"
#include "support/movie.h"
#include "support/printers.h"
#include "support/scoped_adapter.h"
#include "support/test_clock.h"
#include "support/wait.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

#include <filesystem>

namespace rerovo_vuz::test {

/// A recorder with the real encoder and writer, and a clock that moves only with the frames that the test plays.
class RecorderFixture : public testing::Test {
protected:
    static constexpr int kFps = 30;
    static constexpr QSize kCanvas{64, 48};

    RecorderFixture()
    {
        setWriterFaults({});
        recorder.setRecordingFixedCanvas(true, kCanvas.width(), kCanvas.height());
    }

    ~RecorderFixture() override
    {
        gate.open();
        recorder.stopRecording();
    }

    void setWriterFaults(simulation::Mp4Faults faults)
    {
        faults.beforeVideo = [this, fault = faults.beforeVideo](std::uint64_t number) {
            videoWrites = number + 1;
            return fault ? fault(number) : status::kOk;
        };
        writers->setFaults(std::move(faults));
    }

    void clearFaults()
    {
        threads->clearFaults();
        files->setFaults({});
        encoders->setFaults({});
        setWriterFaults({});
    }

    static QByteArray greyFrame(int luma, QSize size = kCanvas)
    {
        QByteArray frame(nv12ByteCount(size.width(), size.height()), '\x80');
        std::fill_n(frame.begin(), size.width() * size.height(), luma);
        return frame;
    }

    /// Offers the first frame until it is taken, and then lets its slot end.
    void playFirstFrame(int luma = 100)
    {
        slot = videoWrites = 0;
        ASSERT_TRUE(eventually([&] { return offer(luma) || !recorder.isRecording(); }));
        clock.advance(1ms);
        pass(1);
    }

    /// Fails at once when the start fails, rather than waiting for a warning that only a running take gives.
    void start()
    {
        reports.set({});
        ASSERT_TRUE(recorder.startRecordingAsync(path, kFps));
        playFirstFrame();
        ASSERT_TRUE(eventually([&] { return hasReport("warning audio_start_failed") || hasReport("failed"); }));
        ASSERT_THAT(reports.get(), testing::ElementsAre(testing::StartsWith("started "), "warning audio_start_failed"));
        reports.set({});
    }

    bool offer(int luma, QSize size = kCanvas)
    {
        return recorder.submitRecordingFrame(greyFrame(luma, size), size.width(), size.height());
    }

    /// Lets slots go by, no faster than they are written. A hardware encoder is one picture behind.
    void pass(int count)
    {
        for (; count > 0; --count) {
            clock.advance(cfrSlotDuration(slot++, kFps));
            ASSERT_TRUE(eventually([&] { return videoWrites + encoderDelay >= slot || !recorder.isRecording(); }));
        }
    }

    bool hasReport(const std::string& beginning) const
    {
        return std::ranges::any_of(reports.get(), [&](const auto& each) { return each.starts_with(beginning); });
    }

    [[nodiscard]] bool waitForReport(const std::string& beginning) const
    {
        return eventually([&] { return hasReport(beginning); });
    }

    /// Moves the clock on, as the threads that keep deadlines see it, until `done` holds.
    [[nodiscard]] bool runClockUntil(const std::function<bool()>& done)
    {
        return eventually([&] {
            clock.advance(250ms);
            return done();
        });
    }

    [[nodiscard]] bool runClockUntilReport()
    {
        return runClockUntil([&] { return !reports.get().empty(); });
    }

    /// A take into another folder while a call into this one is held at `gate`, which nothing waits for; then the
    /// call returns, and the file that it held is finished: kept under its temporary name when the take had begun,
    /// and told of, or deleted.
    void recordElsewhereThenLetTheHeldCallReturn(bool kept)
    {
        const std::string heldTemp = recordingTempPath(path);
        const QTemporaryDir elsewhere;
        path = elsewhere.filePath("clip.mp4").toStdString();
        setWriterFaults({});
        start();
        pass(2);
        recorder.stopRecording();
        EXPECT_THAT(reports.get(), testing::ElementsAre("stopped " + path));

        gate.open();
        if (!kept) {
            ASSERT_TRUE(eventually([&] { return log.contains("clip.part.mp4 is deleted"); }));
            EXPECT_THAT(filesOnDisk(), testing::IsEmpty());
            return;
        }
        ASSERT_TRUE(waitForReport("warning recording_kept_after_failure"));
        EXPECT_TRUE(log.contains("the take is complete, and kept as " + heldTemp));
        EXPECT_THAT(filesOnDisk(), testing::ElementsAre("clip.part.mp4"));
        const Movie movie(heldTemp);
        EXPECT_TRUE(movie.hasConstantRate(kFps));
        EXPECT_GE(movie.decodeFrames().size(), 2U);
    }

    void note(std::string report)
    {
        reports.with([&](auto& all) { all.push_back(std::move(report)); });
    }

    std::vector<std::string> filesOnDisk() const { return filesIn(folder.path()); }

    /// So that what one case left behind cannot change the start of the next.
    void emptyFolder() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path().toStdString()))
            std::filesystem::remove_all(entry.path());
    }

    QTemporaryDir folder;
    std::string path = folder.filePath("clip.mp4").toStdString();
    LogCapture log;
    TestClock clock{TestClock::Frozen};
    Gate gate;
    ScopedAdapter<platform::Threads, simulation::FaultyThreads> threads{platform::threads(),
                                                                        std::make_shared<simulation::FaultyThreads>()};
    ScopedAdapter<platform::Files, simulation::FaultyFiles> files{platform::files(),
                                                                  std::make_shared<simulation::FaultyFiles>()};
    ScopedAdapter<platform::H264Encoders, simulation::FaultyH264Encoders> encoders{
        platform::h264Encoders(), std::make_shared<simulation::FaultyH264Encoders>()};
    ScopedAdapter<platform::Mp4Writers, simulation::FaultyMp4Writers> writers{
        platform::mp4Writers(), std::make_shared<simulation::FaultyMp4Writers>()};

    std::uint64_t slot = 0;
    std::uint64_t encoderDelay = 0;
    std::atomic<std::uint64_t> videoWrites = 0;
    RecordingSource source{true, kFps, 30'000, 1001};
    std::shared_ptr<RecordingAudio> microphone;
    std::function<void()> onWarning = [] {};
    Guarded<std::vector<std::string>> reports;

    Recorder recorder{
        [this] { return source; },
        {
            .started = [this](const auto& file) { note("started " + file); },
            .stopped = [this](const auto& file) { note("stopped " + file); },
            .failed = [this](const auto& operation, const auto&,
                             const auto& error) { note("failed " + operation + ' ' + error); },
            .warning =
                [this](const auto& code, const auto&, const auto&) {
                    note("warning " + code);
                    onWarning();
                },
            .audioStateChanged = [this](const auto& state) { note("session " + state); },
        },
        [this] { return microphone; },
    };
};

} // namespace rerovo_vuz::test
