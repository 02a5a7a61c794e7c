#pragma once

#include "recording/encoder_choice.h"
#include "recording/file_worker.h"
#include "recording/late_reports.h"
#include "recording/load_protection.h"
#include "recording/recording_file.h"
#include "recording/video_feeder.h"

namespace rerovo_vuz {

/// What a recording needs to know of its camera.
struct RecordingSource {
    bool capturing = false;
    /// The negotiated frame rate, rounded.
    int fps = 0;
    std::uint32_t nativeFpsNumerator = 0;
    std::uint32_t nativeFpsDenominator = 0;
};

/// Everything about a recording that is fixed when the camera is claimed.
struct RecordingPlan {
    std::string path;
    int fps = 0;
    int quality = 0;
    QSize canvas;
    RecordingSource source;
    std::shared_ptr<RecordingAudio> audio;
    /// Chosen microphones must open; for the default one, a silent film is better than none.
    bool requiresAudio = false;
    /// For a file that is kept after the take was reported failed. May be null.
    std::shared_ptr<LateReports> lateReports;
    /// Rises with each claim, for the late reports.
    std::uint64_t take = 0;
};

/// One recording, from the empty file to its publication. It is used once, so no state passes to the next.
///
/// The supervisor calls start(), and then finalize() unless the start failed, one after the other on any threads.
/// Everything else is for any thread.
class RecordingTransaction final : private RecordingAudioHost {
public:
    /// How long the start waits for each call into the folder: as long as it waits for the first picture, which
    /// a folder that slow would not take in time either.
    static constexpr auto kLongestStartCall = 5s;

    RecordingTransaction(RecordingSupervisor& supervisor, RecordingPlan plan);
    ~RecordingTransaction();

    /// Returns the failure, after which nothing is left behind, or nothing.
    StepOutcome start();
    /// Ends the threads, completes the file and publishes it. Returns the text of the failure, or an empty one.
    /// It may run on one of the recording's own threads, and after a failed start, whose text it then returns.
    std::string finalize(const std::string& trigger);

    bool submitRecordingFrame(const QByteArray& nv12, int width, int height);
    /// After a failure was latched: refuses further frames, and makes every waiting thread look up.
    void interrupt();

    const std::string& path() const { return m_plan.path; }
    std::uint64_t take() const { return m_plan.take; }
    const std::shared_ptr<RecordingAudio>& audio() const { return m_plan.audio; }
    /// After start(): the recording goes on without the default microphone.
    bool microphoneFailed() const { return m_microphoneFailed; }
    FrameCounters frameCounters() const { return m_scheduler.statistics().frames; }

private:
    /// The threads, which exist once there is an encoder.
    struct Workers {
        Workers(RecordingTransaction& transaction, RecordingVideoEncoder& encoder);

        RecordingMux mux;
        VideoFeeder video;
        LoadProtection loadProtection;
    };

    struct Ending {
        std::string trigger;
        Clock::TimePoint began;
        Status finalizeStatus = status::kUnexpected;
        /// The file's size, once it was looked at.
        std::uint64_t size = 0;
        std::string error;
    };

    /// Never throws: what a step throws fails the start.
    StepOutcome runStartStep(StepOutcome (RecordingTransaction::*step)());
    // The steps of the start; each returns its failure, or nothing.
    StepOutcome startFileWorker();
    StepOutcome prepareFile();
    StepOutcome openEncoder();
    StepOutcome openWriter();
    StepOutcome addAudioTrack();
    StepOutcome beginWriting();
    StepOutcome startRecordingWorkerThreads();
    void activate();
    void logStart() const;

    void stopWorkers(bool drainToStopSlot);
    /// Completes the file and publishes it, or deletes it, and returns the failure's text.
    /// Never throws: what the writer throws fails the take, and its file goes.
    std::string completeFile(Ending& ending);
    std::string finishFile(Ending& ending);
    std::string findFault(Status finalizeStatus, const char* stalledStage);
    void logEnd(const Ending& ending) const;

    /// Runs `call` on the file's own thread, for as long as the stop allows, or the start when it is the start's.
    /// None when it could not wait longer.
    template <class Call>
    std::optional<std::invoke_result_t<Call&>> onFile(Call call, bool forStart = false);
    /// Deletes the file, unless the file's worker has been left with it.
    void discardFile(bool forStart);
    std::optional<Status> onWriter(MediaTrack track, std::function<Status(platform::Mp4Writer&)> use);
    /// How much longer a call into the file that was made at `asked` may take.
    std::optional<Clock::Duration> filePatience(Clock::TimePoint asked);

    bool isRecordingActive() const override;
    bool isRecordingFailed() const override;
    VideoClock videoClock() const override;
    int recordingStopBudgetMs() override;
    Status queueEncodedAudioSample(platform::EncodedSample sample) override;
    void latchRecordingFailure(const std::string& stage, Status status) override;

    RecordingSupervisor& m_supervisor;
    const RecordingPlan m_plan;

    /// Shared with the file's worker, which may outlive the take when a call into the file does not return.
    const std::shared_ptr<RecordingFile> m_file;
    CfrScheduler m_scheduler;
    std::uint32_t m_hardwareEncoderCount = 0;
    std::uint32_t m_bitrate = 0;
    EncoderChoice m_choice;
    bool m_microphoneFailed = false;
    std::string m_startError;
    std::atomic<bool> m_recordingActive = false;
    std::optional<Workers> m_workers;
    /// Exists from the first step of the start on; the start, the mux and the finalisation all reach the file
    /// through it.
    std::optional<FileWorker> m_fileWorker;
    /// The file's temporary name as this thread last learned it, so that no log line reads what the worker may be
    /// changing in a creation that did not return.
    std::string m_tempPath;
    /// When the finalisation began: from then on, no call into the file waits for ever.
    Guarded<std::optional<Clock::TimePoint>> m_stopBegan;
};

} // namespace rerovo_vuz
