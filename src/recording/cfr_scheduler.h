#pragma once

#include "audio/recording_audio.h"
#include "recording/frame_queue.h"
#include "recording/stop_deadline.h"

namespace rerovo_vuz {

/// Turns frames that arrive when they like into exactly one picture for each slot of a wall-clock grid, which begins
/// with the first frame. It also keeps the deadline of the stop.
///
/// Any thread, under one lock of its own; nextSlot() and slotSubmitted() belong to the one that feeds the encoder.
class CfrScheduler {
public:
    struct Slot {
        std::uint64_t number = 0;
        /// None when the previous picture is to be repeated.
        std::optional<RecordingFrameQueueEntry> frame;
    };

    struct Statistics {
        FrameCounters frames;
        /// The slots that have begun; during a stop, those that had begun by then.
        unsigned long long wallSlots = 0;
        /// 0 unless a stop is draining.
        unsigned long long wallTargetSlots = 0;
        bool draining = false;
        unsigned long long submittedVideoSlots = 0;
        unsigned long long muxedVideoSlots = 0;
        unsigned long long repeatedSlots = 0;
        /// A batch is a run of repeats that fills the gap before a waiting frame.
        unsigned long long repeatBatches = 0;
        unsigned long long largestRepeatBatch = 0;
        unsigned long long repeatsOwed = 0;

        bool coversWallClock() const
        {
            return submittedVideoSlots == wallTargetSlots && muxedVideoSlots == wallTargetSlots;
        }
    };

    explicit CfrScheduler(int fps);

    int fps() const { return m_fps; }

    /// False when the frame was not kept.
    bool enqueueRecordingFrame(const QByteArray& nv12, int width, int height, Ticks timestamp);

    /// Waits until the next slot is decided. None when the video has ended.
    std::optional<Slot> nextSlot();
    void slotSubmitted(const Slot& slot);

    // The mux's progress, which earns a stop more time.
    void slotMuxed();
    void setCompletedVideoFps(double slotsPerSecond);

    /// Refuses further frames and gives up those that wait. With `drainToStopSlot`, repeats complete the video up to
    /// this moment, and a first frame whose slot has ended stays for them to repeat; without, it ends at once.
    void stop(bool drainToStopSlot);
    /// -1 unless a stop is draining; then the milliseconds left, and 0 once they are spent.
    int recordingStopBudgetMs();

    VideoClock videoClock() const;
    Statistics statistics() const;

private:
    struct Arrival {
        Ticks timestamp;
        std::uint64_t slot = 0;
    };

    // These want the lock held.
    std::uint64_t slotFor(Ticks timestamp) const;
    void waitForDecision(std::unique_lock<std::mutex>& lock);
    /// Whether the oldest frame may go before its slot has ended.
    bool hasSuccessor() const;
    void takeFrame();
    Slot handOutPending();
    std::uint64_t repeatsOwed() const;
    std::uint64_t wallSlots() const;

    const int m_fps;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    RecordingFrameQueue m_queue;
    std::optional<Ticks> m_cfrStartTime;
    std::optional<Arrival> m_lastArrival;
    /// Out of the queue, so that it cannot be pushed out while the gap before it is filled.
    std::optional<RecordingFrameQueueEntry> m_pending;
    /// Unlike m_nextSlot, already true while the first picture is with the encoder.
    bool m_firstFrameHandedOut = false;
    std::uint64_t m_nextSlot = 0;
    std::uint64_t m_muxedVideoSlots = 0;
    double m_completedVideoFps = 0;
    bool m_stopRequested = false;
    std::optional<RecordingStopDeadline> m_stopDeadline;
    std::uint64_t m_repeatedSlots = 0;
    std::uint64_t m_repeatBatches = 0;
    std::uint64_t m_largestRepeatBatch = 0;
};

} // namespace rerovo_vuz
