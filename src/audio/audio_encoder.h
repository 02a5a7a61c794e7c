#pragma once

#include "audio/audio_failure.h"
#include "audio/contribution_timeline.h"
#include "audio/recording_audio.h"
#include "platform/aac_encoders.h"
#include "platform/thread_slot.h"

namespace rerovo_vuz::recording {

/// The thread that turns 16-bit sound into the recording's AAC track, with its bounded queue. Any thread.
class RecordingAudioEncoder {
public:
    /// Describes the track in `track`. status::kInvalidMediaType for sound that AAC cannot take as it is.
    Status open(RecordingAudioHost& host, const platform::PcmFormat& input, std::uint32_t bytesPerSecond,
                platform::AacFormat& track);
    /// Throws std::system_error when there is no thread to be had.
    void start();

    bool hasRoomFor(std::size_t bytes) const;
    /// status::kNotAccepting when the queue is full. A mix comes with its `tokens`, for contributions().
    Status enqueue(platform::PcmSample sample, const std::optional<AudioContributionTokens>& tokens = std::nullopt);
    ContributionTimeline& contributions() { return m_contributions; }

    /// Returns once all that was queued has gone to the mux, or the recording has failed.
    void stopRecordingAudioEncoder();
    /// Stops, and releases the encoder.
    void close();

private:
    struct Input {
        platform::PcmSample sample;
        std::optional<AudioContributionTokens> tokens;
    };

    /// Wants the lock held.
    bool fits(std::size_t bytes) const;
    /// Nothing once the queue has been stopped and has run dry.
    std::optional<Input> takeNext();
    AudioOutcome recordingAudioEncoderLoop();
    AudioOutcome encode(const platform::PcmSample& sample);
    /// Hands the mux every frame that the encoder has ready; a transform's failure is given `stage`.
    AudioOutcome drainTransformOutput(const char* stage);

    RecordingAudioHost* m_host = nullptr;
    std::unique_ptr<platform::AacEncoder> m_transform;
    ContributionTimeline m_contributions;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Input> m_audioEncoderInputQueue;
    std::size_t m_queuedBytes = 0;
    bool m_stop = false;

    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz::recording
