#pragma once

#include "platform/h264_encoders.h"
#include "platform/thread_slot.h"
#include "recording/h264_annex_b_validator.h"
#include "recording/recording_failure.h"

#include <deque>
#include <optional>

namespace rerovo_vuz {

struct RecordingVideoEncoderConfig {
    platform::H264Settings settings;
    bool softwareOnly = false;
    /// Inputs that were accepted and have not yet become outputs.
    std::uint64_t maxInputsInFlight = 0;
    /// One more fails the encoder.
    std::uint64_t maxQueuedOutputs = 0;
};

/// How often something happened, and how long it took.
struct CallTimes {
    unsigned long long count = 0;
    unsigned long long totalUs = 0;
    unsigned long long maxUs = 0;

    void add(Clock::Duration duration);
    unsigned long long averageUs() const { return count == 0 ? 0 : totalUs / count; }
};

struct RecordingEncoderDiagnostics {
    /// The first failure.
    Status hr;
    std::uint32_t candidates = 0;
    std::uint32_t compatible = 0;
    /// Bound to a graphics adapter and driven by events.
    bool hardware = false;
    bool active = false;
    bool drainRequested = false;
    bool drainComplete = false;
    platform::EncoderIdentity identity;

    unsigned long long inputsSubmitted = 0;
    unsigned long long inputsRefused = 0;
    unsigned long long outputsProduced = 0;
    unsigned long long outputTypeChanges = 0;
    unsigned long long queuedInputs = 0;
    unsigned long long queuedOutputs = 0;
    /// The encoder stopped because its outputs were not taken in time.
    bool outputsOverflowed = false;
    CallTimes processInput;
    CallTimes processOutput;
    CallTimes progressWait;

    // Hardware only.
    unsigned long long needInputEvents = 0;
    unsigned long long haveOutputEvents = 0;
    /// Requests for input that have not been answered.
    unsigned long long inputCredits = 0;
    /// From a request to its answer.
    CallTimes needInputWait;
    /// While the encoder asked for input and there was none.
    CallTimes inputStarvation;
};

/// Runs one H.264 transform on a thread of its own, between two bounded queues, and lets only valid access units out.
/// Any thread. After the first failure, every call that could not otherwise succeed reports it.
///
/// Its progress generation is what all threads of a recording wait on: read it, try the next step, and if that
/// cannot be taken yet, wait for the generation to move.
class RecordingVideoEncoder {
public:
    /// Takes the outputs on the encoder's thread, in place of the queue.
    using OutputCallback = std::function<void(platform::EncodedSample)>;

    /// Leaves `encoder` empty on failure. `diagnostics` is filled in either way.
    static Status create(const RecordingVideoEncoderConfig& config, OutputCallback output,
                         std::unique_ptr<RecordingVideoEncoder>& encoder, RecordingEncoderDiagnostics& diagnostics);
    ~RecordingVideoEncoder();

    /// status::kNotAccepting while too many inputs are in flight.
    Status submit(platform::RawVideoSample sample);
    /// status::kNeedMoreInput while there is none.
    Status popOutput(platform::EncodedSample& sample);
    /// Ends the input and waits for the last output. After status::kWaitTimeout it may be called again.
    Status drain(std::uint32_t timeoutMs);

    std::uint64_t progressGeneration() const;
    void notifyProgress();
    /// status::kWaitTimeout when the generation has not moved.
    Status waitForProgress(std::uint64_t seenGeneration, std::uint32_t timeoutMs);

    /// Names a failure that the encoder gave at `stage`. When it had stopped because its outputs were not taken, the
    /// writer fell behind, and the failure is the writer's.
    RecordingFailure failureAt(const char* stage, Status status) const;

    Status outputMediaType(platform::H264Format& format) const;
    /// How many outputs may wait to be taken; one more fails the encoder.
    std::uint64_t maxQueuedOutputs() const { return m_config.maxQueuedOutputs; }
    RecordingEncoderDiagnostics diagnostics() const;

    /// One thread at a time, and not from the output callback.
    void shutdown();

private:
    struct Event {
        platform::TransformEvent event;
        Clock::TimePoint arrival;
    };

    /// Shared with the transform's event handler, which may be called when the encoder is gone.
    /// Its mutex guards the encoder's state as well.
    struct Mailbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Event> events;
        std::uint64_t progressGeneration = 0;
        bool closed = false;

        void raiseProgress();
    };

    using Lock = std::unique_lock<std::mutex>;

    RecordingVideoEncoder(const RecordingVideoEncoderConfig& config, OutputCallback output);
    Status initialise();
    void latchFailure(Status failure);

    Lock lock() const { return Lock(m_mailbox->mutex); }
    // These three want the lock held.
    Status health() const;
    bool canFeed() const;
    bool isDrainDue() const;

    // The encoder's thread. It holds the lock except while it is inside the transform.
    Status runHardware(Lock& lock);
    Status runSoftware(Lock& lock);
    Status handleEvent(Lock& lock);
    Status feedInput(Lock& lock);
    Status issueDrain(Lock& lock);
    Status takeOutput(Lock& lock);
    Status adoptOutputFormat(Lock& lock);
    Status verifyEncodedSample(const platform::EncodedSample& sample);
    void completeDrain();

    const RecordingVideoEncoderConfig m_config;
    const OutputCallback m_output;
    const std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();

    RecordingEncoderDiagnostics m_diagnostics;
    std::optional<platform::H264Format> m_outputFormat;
    std::deque<platform::RawVideoSample> m_inputs;
    std::deque<platform::EncodedSample> m_outputs;
    /// When each unanswered request for input arrived.
    std::deque<Clock::TimePoint> m_inputCredits;
    bool m_drainIssued = false;

    std::unique_ptr<platform::H264Transform> m_transform;
    H264AnnexBValidator m_validator;
    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz
