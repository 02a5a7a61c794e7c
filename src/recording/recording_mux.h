#pragma once

#include "base/guarded.h"
#include "platform/mp4_writers.h"
#include "recording/cfr_scheduler.h"
#include "recording/recording_failure.h"
#include "recording/recording_file.h"
#include "recording/recording_supervisor.h"
#include "recording/recording_video_encoder.h"

#include <atomic>

namespace rerovo_vuz {

/// Hands a call on the take's writer to the thread that may block in the file system, and waits for it. None when
/// the take could not wait any longer: the call may still be under way.
using WriterCall = std::function<std::optional<Status>(MediaTrack, std::function<Status(platform::Mp4Writer&)>)>;

/// The thread that writes the file: in each pass the sound up to the end of the next picture, and that picture, each
/// in the order of its queue. Between start() and stopRecordingMux() the writer is its alone. Any thread.
class RecordingMux {
public:
    RecordingMux(RecordingSupervisor& supervisor, CfrScheduler& scheduler, RecordingVideoEncoder& encoder,
                 RecordingAudio& audio);

    /// Throws std::system_error when there is no thread to be had.
    void start(WriterCall write);
    /// Returns once everything that was queued has been written, or the recording has failed. It never waits for the
    /// file longer than the stop's deadline allows.
    void stopRecordingMux();

    /// How long the oldest AAC frame has waited to be written; zero when none waits. The sound gives up at
    /// kLongestAudioWait, so the load check stops the take well before.
    Clock::Duration audioLag() const;
    static constexpr auto kLongestAudioWait = 2s;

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
        std::optional<Ticks> oldestTime() const;
    };

    Outcome recordingMuxLoop();
    /// One frame at least, and then those that begin before the next picture ends.
    Outcome writeDueAudio(bool& progressed);
    Outcome writeNextAudio(bool& progressed);
    Outcome writeNextVideo(bool& progressed);
    Outcome waitForSamples(std::uint64_t seenGeneration);
    void reportPace();

    RecordingSupervisor& m_supervisor;
    CfrScheduler& m_scheduler;
    RecordingVideoEncoder& m_encoder;
    RecordingAudio& m_audio;

    Guarded<AudioQueue> m_encodedAudioQueue;
    Guarded<CallTimes> m_videoWrites;
    std::atomic<bool> m_muxStopRequested = false;
    WriterCall m_write;

    // The mux thread's own.
    std::uint64_t m_nextSlot = 0;
    std::uint64_t m_slotsAtLastReport = 0;
    Clock::TimePoint m_lastReport;

    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz
