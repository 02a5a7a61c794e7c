#pragma once

#include "base/guarded.h"
#include "platform/mp4_writers.h"
#include "recording/cfr_scheduler.h"
#include "recording/recording_failure.h"
#include "recording/recording_supervisor.h"
#include "recording/recording_video_encoder.h"

#include <atomic>

namespace rerovo_vuz {

/// The thread that writes the file: one AAC frame and one picture in turn, each in the order of its queue.
/// Between start() and stopRecordingMux() the writer is its alone. Any thread.
class RecordingMux {
public:
    RecordingMux(RecordingSupervisor& supervisor, CfrScheduler& scheduler, RecordingVideoEncoder& encoder,
                 RecordingAudio& audio);

    /// Throws std::system_error when there is no thread to be had.
    void start(platform::Mp4Writer& writer);
    /// Returns once everything that was queued has been written, or the recording has failed.
    void stopRecordingMux();

    /// See RecordingAudioHost.
    Status queueEncodedAudioSample(platform::EncodedSample sample);

    CallTimes videoWrites() const { return m_videoWrites.get(); }

private:
    using Outcome = std::optional<RecordingFailure>;

    struct AudioQueue {
        struct Entry {
            platform::EncodedSample sample;
            Clock::TimePoint queuedAt;
        };

        std::deque<Entry> entries;
        std::size_t bytes = 0;

        /// Takes the sample only when there is room for it.
        bool tryPush(platform::EncodedSample& sample);
        std::optional<platform::EncodedSample> pop();
        /// How much longer it may take the oldest sample to leave, before the file counts as stalled.
        Clock::Duration patience() const;
    };

    Outcome recordingMuxLoop(platform::Mp4Writer& writer);
    Outcome writeNextAudio(platform::Mp4Writer& writer, bool& progressed);
    Outcome writeNextVideo(platform::Mp4Writer& writer, bool& progressed);
    Outcome waitForSamples(std::uint64_t seenGeneration);
    void reportPace();

    RecordingSupervisor& m_supervisor;
    CfrScheduler& m_scheduler;
    RecordingVideoEncoder& m_encoder;
    RecordingAudio& m_audio;

    Guarded<AudioQueue> m_encodedAudioQueue;
    Guarded<CallTimes> m_videoWrites;
    std::atomic<bool> m_muxStopRequested = false;

    // The mux thread's own.
    std::uint64_t m_nextSlot = 0;
    std::uint64_t m_slotsAtLastReport = 0;
    Clock::TimePoint m_lastReport;

    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz
