#pragma once

#include "recording/recording_transaction.h"

namespace rerovo_vuz {

/// Called on the recording's threads with no lock held. They must not wait for the recording to end, which rules out
/// stopRecording() and the starts until `stopped` or `failed` has been called.
struct RecorderReports {
    std::function<void(const std::string& path)> started;
    std::function<void(const std::string& path)> stopped;
    std::function<void(const std::string& operation, const std::string& path, const std::string& error)> failed;
    std::function<void(const std::string& code, const std::string& path, const std::string& message)> warning;
    RecordingAudio::StateCallback audioStateChanged;
};

/// The recordings of one camera, one after the other: who may start, who finalises, and what is reported.
///
///     Idle -> Starting -> Recording -> Stopping -> Idle
///
/// Whoever moves the lifecycle to Stopping sees to the finalisation, so it runs exactly once. During Starting, a stop
/// or a failure only leaves word, and the starter finalises. Any thread.
class Recorder final : private RecordingSupervisor {
public:
    using SourceQuery = std::function<RecordingSource()>;
    using AudioFactory = std::function<std::shared_ptr<RecordingAudio>()>;

    /// When `defaultMicrophone` gives nothing, plain recordings behave as on a machine that has none.
    Recorder(SourceQuery source, RecorderReports reports, AudioFactory defaultMicrophone = {});
    ~Recorder();

    // These two apply to the recordings that are started afterwards.
    void setRecordingQuality(int quality);
    void setRecordingFixedCanvas(bool enabled, int width, int height);

    /// At the source's frame rate, on the caller's thread. Reports neither the start nor its failure.
    bool startRecording(const std::string& path, std::optional<int> quality = std::nullopt);
    /// True when the camera was claimed; a report follows.
    bool startRecordingAsync(const std::string& path, int targetFps);
    bool startRecordingWithAudioAsync(const std::string& path, int targetFps, std::shared_ptr<RecordingAudio> audio);

    /// Returns once the recording has been finalised and reported, by this call or by another.
    void stopRecording();
    /// stopRecording() on behalf of the camera, which is about to go away.
    void stopRecordingFor(const char* trigger);
    /// False when there is nothing left to stop.
    bool stopRecordingAsync();

    bool isRecording() const;
    /// Never waits for the encoder. False when the frame was not taken.
    bool submitRecordingFrame(const QByteArray& nv12, int width, int height);

private:
    enum class Refusal { None, Busy, NotCapturing };

    struct Claim {
        Refusal refusal = Refusal::None;
        RecordingTransaction* transaction = nullptr;
    };

    /// Starts afresh with each recording.
    struct State {
        RecordingLifecycleState lifecycle = RecordingLifecycleState::Idle;
        /// While starting: the starter is to finalise.
        bool stopRequested = false;
        bool firstVideoSampleWritten = false;
        std::string failureText;
        std::string stopTrigger;
    };

    /// How a finalisation on the control thread presents itself.
    struct StopKind {
        const char* threadRole;
        const char* operation;
    };

    RecordingPlan makePlan(const std::string& path, std::shared_ptr<RecordingAudio> selectedAudio) const;
    Claim claim(RecordingPlan plan);
    bool startRecordingTransactionAsync(const std::string& path, int fps, std::shared_ptr<RecordingAudio> audio);
    void runRecordingStartThread(RecordingTransaction& transaction);
    void awaitFirstVideoSample(RecordingTransaction& transaction);
    /// Leaves Starting, and returns the state that follows.
    RecordingLifecycleState concludeStart(bool succeeded);

    bool requestRecordingStop(bool overload);
    void markStopRequested();
    /// Wants the lock held. True when the caller has to see to the finalisation.
    bool beginStop();
    /// Wants the lock held.
    std::string describeStopRequest() const;
    void finalizeOnControlThread(RecordingTransaction& transaction, StopKind kind);
    void finalizeAndReport(RecordingTransaction& transaction, const char* operation);
    std::string finalizeRecording(RecordingTransaction& transaction);
    void becomeIdle();
    void reportRecordingStarted(const RecordingTransaction& transaction) const;
    void reportRecordingFailure(const char* operation, const std::string& path, const std::string& error) const;

    std::shared_ptr<RecordingTransaction> transaction() const;

    RecordingLifecycleState recordingLifecycle() const override;
    std::string recordingFailureText() const override;
    void firstVideoSampleWritten() override;
    void warnOfOverload() override;
    void stopForOverload() override;
    void latchRecordingFailure(const std::string& stage, Status status) override;

    const SourceQuery m_source;
    const RecorderReports m_reports;
    const AudioFactory m_defaultMicrophone;
    /// Closed when the recorder goes, so that a take's file thread, which may outlive it, reports to no one.
    const std::shared_ptr<LateReports> m_lateReports;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_quality = 3;
    QSize m_canvas{0, 0};
    State m_state;
    std::uint64_t m_takesClaimed = 0;
    /// Stays until the next claim, because one of its own threads may be the one that finalised it.
    std::shared_ptr<RecordingTransaction> m_transaction;

    /// Runs the asynchronous starts and stops, in order.
    platform::ThreadSlot m_controlThread;
};

} // namespace rerovo_vuz
