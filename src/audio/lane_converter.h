#pragma once

#include "audio/audio_session.h"
#include "audio/chunk_ring.h"
#include "platform/thread_slot.h"

namespace rerovo_vuz::recording {

/// One activation of one input of a session.
struct ActiveLane {
    AudioRecordingSession& session;
    std::size_t index = 0;
    LaneToken token = 0;

    bool isCurrent() const { return session.isLaneTokenCurrent(index, token); }
    void fail(const std::string& code) const { session.failLaneIfCurrent(index, token, code, hostNow()); }
};

/// The thread that brings the chunks of one activation to 48 kHz and hands them to the session, so that the capture
/// thread is always free for the next packet. Its methods are for that capture thread.
class AudioLaneConverter {
public:
    /// Throws when there is no memory or no thread to be had.
    AudioLaneConverter(ActiveLane lane, std::uint32_t channels);
    /// Returns once all that was pushed has been handed in, with the rest from the resampler.
    ~AudioLaneConverter();

    /// Room for AudioChunkRing::kFramesPerChunk frames. Empty when the converter has fallen too far behind, which
    /// fails it.
    std::span<float> nextSamples();
    void push(const AudioBlock& chunk);

    bool hasFailed() const { return m_failed; }

private:
    void run();
    void audioLaneConverterLoop();
    void wake();

    const ActiveLane m_lane;
    AudioChunkRing m_ring;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_failed = false;
    /// Only for the wait; it is never held during a conversion.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz::recording
