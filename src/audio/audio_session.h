#pragma once

#include "audio/audio_diagnostics.h"

#include <functional>

namespace rerovo_vuz::recording {

/// A request that has been accepted. All texts are UTF-8.
struct RecordingRequest {
    std::string sessionId;
    std::string sourceId;
    std::string cameraId;
    std::string filePath;
    std::string expectedStreamGeneration;
    std::string expectedDeviceEpoch;
    std::vector<std::string> inputIds;
};

/// What a lane has learnt of its endpoint without capturing from it.
struct LaneProbe {
    std::string resolvedInputId;
    /// Empty when the endpoint can be used.
    std::string errorCode;
    std::uint64_t formatSignature = 0;
};

/// The shared state of one recording from chosen microphones: which of them feed the mix, when a failed one may try
/// again, and the document that tells the host of every change.
///
///     starting -> recording -> finalizing -> stopped        (or failed, from any of the first three)
///
/// An input that fails never fails the session. Any thread. The session's lock is taken before the mixer's; the
/// callback runs with neither, on one thread at a time and in the order of the documents.
class AudioRecordingSession {
public:
    using StateCallback = std::function<void(const std::string& stateJson)>;

    struct MixedBlock {
        RecordingAudioMixer::MixStatus status;
        std::int64_t position = 0;
        AudioContributionTokens tokens{};
    };

    /// Throws std::invalid_argument for more than four inputs.
    explicit AudioRecordingSession(RecordingRequest request);

    const RecordingRequest& request() const { return m_request; }
    std::uint64_t recordingGeneration() const { return m_recordingGeneration; }
    RecordingAudioMixer& mixer() { return m_mixer; }
    AudioTimestampDiagnostics& diagnostics() { return m_diagnostics; }

    // For the recording

    void setStateCallback(StateCallback callback);
    /// Only forwards, and never out of "stopped" or "failed". An empty code means no error.
    void setState(const std::string& state, const std::string& code, const std::string& stage);
    bool isTerminal() const;
    /// From now on no input starts, fails or comes back. Those that were capturing may hand in their rest.
    void markStopRequested();
    bool isStopFrozen() const;
    /// Sound of this activation is in the file.
    void markLaneRecording(std::size_t index, LaneToken token);
    /// RecordingAudioMixer::mixFrames(), with the activations that were heard.
    MixedBlock mixFrames(std::span<float> stereo, HostTime now, bool force);

    // For the lanes

    /// Fails a lane that has been quiet for too long. True when the lane is idle, and it is time to probe again.
    bool checkLaneHeartbeat(std::size_t index, HostTime now, HostTime firstDataTimeout);
    /// Returns the token of a new activation, or 0. A lane that has failed must first be probed in good health, and
    /// with one format, for a while.
    LaneToken beginLaneRecovery(std::size_t index, const LaneProbe& probe, HostTime now);
    bool isLaneTokenCurrent(std::size_t index, LaneToken token) const;
    void failLaneIfCurrent(std::size_t index, LaneToken token, const std::string& code, HostTime now);
    /// Returns the code of the mixer's refusal, or an empty one. A block with a stale token is ignored.
    std::string submitLanePcm(std::size_t index, LaneToken token, const AudioBlock& block, HostTime now,
                              bool allowAfterStop);

private:
    /// What the document shows.
    struct RecordingAudioInputState {
        std::string state = "starting";
        std::string code;
        bool contributing = false;

        bool operator==(const RecordingAudioInputState&) const = default;
    };

    struct RecordingAudioLaneState {
        LaneToken token = 0;
        std::uint64_t formatSignature = 0;
        bool active = false;
        bool everActivated = false;
        bool hasData = false;
        /// It was active when the session froze.
        bool savedActive = false;
        std::optional<HostTime> stableSince;
        HostTime lastProbe{};
        HostTime retryNotBefore{};
        HostTime nextPoll{};
        HostTime lastData{};

        /// Notes a good probe. True when the lane may be activated.
        bool passProbe(std::uint64_t signature, HostTime now);
    };

    /// Holds the lock for a scope, and afterwards delivers the documents that were written in it.
    class Change;

    // These want the lock held.
    bool isCurrent(std::size_t index, LaneToken token) const;
    bool mayMoveTo(const std::string& state) const;
    LaneToken activateLane(std::size_t index, HostTime now);
    void failLane(std::size_t index, const std::string& code, HostTime now);
    void freezeLanes();
    void setInputState(std::size_t index, RecordingAudioInputState input);
    std::string writeStateJson();
    void enqueueStateJson(std::string document);
    /// Gives the lock up around each call of the callback.
    void deliverStateJson(std::unique_lock<std::mutex>& lock);

    const RecordingRequest m_request;
    RecordingAudioMixer m_mixer;
    AudioTimestampDiagnostics m_diagnostics;
    const std::uint64_t m_recordingGeneration;

    mutable std::mutex m_mutex;
    StateCallback m_callback;
    std::string m_state = "starting";
    std::string m_errorJson = "null";
    std::vector<RecordingAudioInputState> m_inputs;
    std::vector<RecordingAudioLaneState> m_lanes;
    /// Implied by m_terminal.
    bool m_stopFrozen = false;
    bool m_terminal = false;
    std::uint64_t m_eventRevision = 0;
    std::deque<std::string> m_pending;
    bool m_draining = false;
};

} // namespace rerovo_vuz::recording
