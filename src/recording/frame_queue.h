#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>

namespace rerovo_vuz {

struct RecordingFrameQueueEntry {
    QByteArray nv12;
    int width = 0;
    int height = 0;
    std::uint64_t slot = 0;
};

/// What became of the frames that were offered to a recording.
struct FrameCounters {
    unsigned long long capturedFrames = 0;
    /// For whichever reason.
    unsigned long long droppedFrames = 0;
    /// Since the last frame that fitted.
    unsigned long long queueFullEvents = 0;
    unsigned long long queueFullDrops = 0;
    /// Replaced within their slot, or too late for it.
    unsigned long long timestampGateDrops = 0;
    unsigned long long sameSlotReplaced = 0;
    unsigned long long allocationDrops = 0;
    unsigned long long stopDiscardedFrames = 0;

    std::size_t queuedFrames = 0;
    std::size_t queuedFrameBytes = 0;
    std::size_t queueHighWaterFrames = 0;
    std::size_t queueHighWaterBytes = 0;
};

/// The frames that wait for the encoder: the newest of each slot, and few enough for a stall to cost little memory.
/// Its owner locks.
class RecordingFrameQueue {
public:
    /// A full queue gives up its oldest frame. False when the new one was not kept.
    bool push(RecordingFrameQueueEntry frame);
    RecordingFrameQueueEntry pop();

    std::size_t size() const { return m_frames.size(); }
    bool empty() const { return m_frames.empty(); }
    std::uint64_t oldestSlot() const { return m_frames.front().slot; }

    /// Counts a frame that was popped when its slot had been filled already.
    void countLateFrame();
    /// Empties the queue for a stop. `popped` more frames are given up with it.
    void discardAll(std::size_t popped);

    const FrameCounters& counters() const { return m_counters; }

private:
    bool append(RecordingFrameQueueEntry frame);

    std::deque<RecordingFrameQueueEntry> m_frames;
    FrameCounters m_counters;
};

} // namespace rerovo_vuz
