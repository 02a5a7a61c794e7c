/*
 * Keeps waiting frames within a limit on their number and their bytes, and counts what happens to
 * each. push() replaces, appends or evicts, while append() and pop() keep the queued totals in
 * step with the deque.
 */
#include "recording/frame_queue.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

constexpr std::size_t kMostFrames = 12;
constexpr std::size_t kMostBytes = std::size_t{64} * 1024 * 1024;

} // namespace

bool RecordingFrameQueue::push(RecordingFrameQueueEntry frame)
{
    const std::size_t bytes = frame.nv12.size();
    ++m_counters.capturedFrames;

    // Only the newest entry is compared, so duplicates are found as long as slots arrive in rising
    // order.
    if (!empty() && m_frames.back().slot == frame.slot) {
        // The difference may wrap below zero, but the unsigned sum comes out right: 100 queued
        // bytes with 60 replaced by 40 give 80.
        m_counters.queuedFrameBytes += bytes - m_frames.back().nv12.size();
        m_frames.back() = std::move(frame);
        ++m_counters.droppedFrames;
        ++m_counters.timestampGateDrops;
        ++m_counters.sameSlotReplaced;
        return true;
    }

    if (size() < kMostFrames && m_counters.queuedFrameBytes + bytes <= kMostBytes) {
        m_counters.queueFullEvents = 0;
        return append(std::move(frame));
    }

    ++m_counters.droppedFrames;
    ++m_counters.queueFullEvents;
    ++m_counters.queueFullDrops;
    if (!empty())
        pop();
    // The drop counted above is the evicted frame's; append() counts another if memory runs out.
    return bytes <= kMostBytes && append(std::move(frame));
}

bool RecordingFrameQueue::append(RecordingFrameQueueEntry frame)
{
    try {
        m_frames.push_back(std::move(frame));
    } catch (const std::bad_alloc&) {
        ++m_counters.droppedFrames;
        ++m_counters.allocationDrops;
        return false;
    }
    m_counters.queuedFrames = size();
    m_counters.queuedFrameBytes += m_frames.back().nv12.size();
    m_counters.queueHighWaterFrames = std::max(m_counters.queueHighWaterFrames, m_counters.queuedFrames);
    m_counters.queueHighWaterBytes = std::max(m_counters.queueHighWaterBytes, m_counters.queuedFrameBytes);
    return true;
}

// The queue must not be empty.
RecordingFrameQueueEntry RecordingFrameQueue::pop()
{
    RecordingFrameQueueEntry frame = std::move(m_frames.front());
    m_frames.pop_front();
    m_counters.queuedFrames = size();
    m_counters.queuedFrameBytes -= frame.nv12.size();
    return frame;
}

void RecordingFrameQueue::countLateFrame()
{
    // push() has already counted this frame as captured.
    ++m_counters.droppedFrames;
    ++m_counters.timestampGateDrops;
}

void RecordingFrameQueue::discardAll(std::size_t popped)
{
    // Counted before the loop, since pop() shrinks size(): 3 waiting and 1 popped add 4.
    m_counters.stopDiscardedFrames += size() + popped;
    m_counters.droppedFrames += size() + popped;
    while (!empty())
        pop();
}

} // namespace rerovo_vuz
