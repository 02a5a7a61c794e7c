#pragma once

#include "base/status.h"
#include "platform/encoded_media.h"

#include <functional>
#include <optional>
#include <string>

// Where a recording and its sound meet. Neither side holds a lock while it calls the other.

namespace rerovo_vuz {

/// The picture's timeline, which the sound follows.
struct VideoClock {
    /// A stop that keeps the file has fixed the length of the video.
    struct Drain {
        std::uint64_t wallTargetSlots = 0;
        /// Moves later for as long as the stop makes progress.
        Clock::TimePoint deadline;
    };

    int fps = 0;
    /// Time zero of the file on the steady clock; none before the first frame.
    std::optional<Ticks> cfrStartTime;
    std::optional<Drain> drain;
};

/// What the sound needs from its recording. Any thread, until RecordingAudio::teardownRecordingAudio() returns.
class RecordingAudioHost {
public:
    /// From the end of the start until a failure or the beginning of finalisation.
    virtual bool isRecordingActive() const = 0;
    virtual bool isRecordingFailed() const = 0;
    virtual VideoClock videoClock() const = 0;
    /// -1 unless a stop is draining; then the milliseconds left, and 0 once they are spent.
    virtual int recordingStopBudgetMs() = 0;

    /// Hands an AAC frame to the mux, waiting for room during a burst. status::kNotAccepting when the queue is full
    /// because the file has stalled, status::kTimeout when the stop budget is spent.
    virtual Status queueEncodedAudioSample(platform::EncodedSample sample) = 0;

    /// Fails the recording. When no thread is to be had, the whole finalisation runs inside this call. So the caller
    /// ends its loop straight afterwards, and is joined through a platform::ThreadSlot.
    virtual void latchRecordingFailure(const std::string& stage, Status status) = 0;

protected:
    ~RecordingAudioHost() = default;
};

/// The sound of one recording: the default microphone, or the mix of a session's inputs.
/// The recording keeps it until the next one starts, and calls it in the order of the declarations.
class RecordingAudio {
public:
    virtual ~RecordingAudio() = default;

    /// Prepares the source and the AAC encoder, and describes the track. May take some seconds.
    virtual Status open(RecordingAudioHost& host, platform::AacFormat& format) = 0;
    /// The mux is running. Throws std::system_error when there is no thread to be had.
    virtual void startRecordingAudioEncoder() = 0;
    /// The recording is active. An exception fails it with the stage "audio_mix_thread".
    virtual void startCapture() = 0;
    /// On the mux thread: this stretch of the track is in the file.
    virtual void sampleWritten(Ticks time, Ticks duration) = 0;

    // These three end a recording however far it came: also before open(), and once more after the tear-down.

    /// Finalisation begins. Does not wait.
    virtual void signalCaptureStop() = 0;
    /// The video has ended. Stops the capture and then the encoder, and returns once the rest of the sound is queued.
    virtual void drain() = 0;
    /// Stops and releases everything.
    virtual void teardownRecordingAudio() = 0;

    // The session, for sound that has one. Any thread, at any time.

    using StateCallback = std::function<void(const std::string& stateJson)>;

    virtual void setStateCallback(const StateCallback&) {}
    /// An empty code means no error.
    virtual void setState(const std::string& /*state*/, const std::string& /*code*/, const std::string& /*stage*/) {}
    virtual void markStopRequested() {}
};

} // namespace rerovo_vuz
