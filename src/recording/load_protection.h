#pragma once

#include "platform/thread_slot.h"
#include "recording/cfr_scheduler.h"
#include "recording/recording_mux.h"
#include "recording/recording_supervisor.h"

namespace rerovo_vuz {

/// Decides, from how far the file lags behind the clock, whether the machine can keep the recording up.
/// It stops a recording while the backlog is still small enough to be written out.
class LoadJudge {
public:
    enum class Action { None, Warn, Stop };

    struct Verdict {
        Action action = Action::None;
        double drainSeconds = 0;
        /// A stop that comes without a warning before it brings one.
        bool warnsFirst = false;
    };

    /// What waits for the writer, in the queues that fail the take when they stay full.
    struct WriterQueues {
        /// How long the oldest AAC frame has waited; the sound gives up at `longestAudioWait`.
        Clock::Duration audioLag{};
        Clock::Duration longestAudioWait{};
        std::uint64_t queuedPictures = 0;
        std::uint64_t mostQueuedPictures = 0;

        /// Half way to either limit: from here on, only a stop can still save the take.
        bool areFillingUp() const;
    };

    explicit LoadJudge(int fps);

    /// `age` is the time since the recording's threads were started. Warns at most once.
    Verdict judge(Clock::Duration age, std::uint64_t wallSlots, std::uint64_t doneSlots, const WriterQueues& queues);

private:
    struct Sample {
        Clock::Duration age;
        std::uint64_t doneSlots;
        std::uint64_t backlogSlots;
    };

    int m_fps;
    std::optional<Sample> m_previous;
    Clock::Duration m_lastProgress{};
    /// How long the backlog has been growing, less the time in which it has not.
    Clock::Duration m_growth{};
    bool m_warned = false;
};

/// The thread that consults a LoadJudge twice a second.
class LoadProtection {
public:
    LoadProtection(RecordingSupervisor& supervisor, const CfrScheduler& scheduler, const RecordingMux& mux,
                   const RecordingVideoEncoder& encoder);

    /// Throws std::system_error when there is no thread to be had.
    void start();
    void stopRecordingLoadProtection();

private:
    void recordingLoadProtectionLoop(Clock::TimePoint began);
    /// False when the thread is to end.
    bool waitForNextPass();

    LoadJudge::WriterQueues writerQueues() const;

    RecordingSupervisor& m_supervisor;
    const CfrScheduler& m_scheduler;
    const RecordingMux& m_mux;
    const RecordingVideoEncoder& m_encoder;

    std::mutex m_mutex;
    std::condition_variable m_stopChanged;
    bool m_stopRequested = false;
    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz
