#include "recording/cfr_scheduler.h"

#include "recording/cfr_grid.h"

#include <algorithm>

namespace rerovo_vuz {

CfrScheduler::CfrScheduler(int fps)
    : m_fps(fps)
{
}

bool CfrScheduler::enqueueRecordingFrame(const QByteArray& nv12, int width, int height, Ticks timestamp)
{
    std::unique_lock lock(m_mutex);
    if (m_stopRequested)
        return false;
    if (!m_cfrStartTime)
        m_cfrStartTime = timestamp;
    m_lastArrival = {timestamp, slotFor(timestamp)};
    const bool kept = m_queue.push({nv12, width, height, m_lastArrival->slot});
    lock.unlock();

    m_changed.notify_one();
    return kept;
}

std::uint64_t CfrScheduler::slotFor(Ticks timestamp) const
{
    if (!m_lastArrival)
        return 0;
    const std::uint64_t slot = cfrSlotAt(timestamp, *m_cfrStartTime, m_fps);
    if (slot != m_lastArrival->slot)
        return std::max(slot, m_lastArrival->slot);

    // The grid begins with a frame, so a camera at the recording's rate delivers right on the slot boundaries. Taken
    // literally, each frame that is a hair early would push out its predecessor and leave its own slot to a repeat.
    const Ticks length = cfrSlotDuration(slot, m_fps);
    const bool isJustEarly = *m_cfrStartTime + cfrSlotStart(slot + 1, m_fps) - timestamp <= length / 4;
    const bool keepsPace = timestamp - m_lastArrival->timestamp > length / 2;
    return isJustEarly && keepsPace ? slot + 1 : slot;
}

std::optional<CfrScheduler::Slot> CfrScheduler::nextSlot()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_pending)
            waitForDecision(lock);
        const bool canRepeat = m_nextSlot > 0;
        Slot repeat{m_nextSlot};
        if (m_stopRequested && m_pending)
            return handOutPending();
        if (m_stopRequested)
            return canRepeat && m_stopDeadline && m_nextSlot < wallSlots() ? std::optional(repeat) : std::nullopt;

        // A lone frame may yet be replaced by a newer one, until its slot has ended.
        const std::uint64_t currentSlot = backlog(wallSlots(), 1);
        while (!m_pending && !m_queue.empty() && (hasSuccessor() || m_queue.oldestSlot() < currentSlot))
            takeFrame();

        if (m_pending ? repeatsOwed() > 0 : canRepeat && m_nextSlot < currentSlot)
            return repeat;
        if (m_pending)
            return handOutPending();
    }
}

CfrScheduler::Slot CfrScheduler::handOutPending()
{
    m_firstFrameHandedOut = true;
    return {m_nextSlot, std::exchange(m_pending, std::nullopt)};
}

void CfrScheduler::waitForDecision(std::unique_lock<std::mutex>& lock)
{
    m_changed.wait(lock, [&] { return m_stopRequested || m_nextSlot > 0 || !m_queue.empty(); });
    if (m_stopRequested)
        return;

    const std::uint64_t slot = m_nextSlot > 0 ? m_nextSlot : m_queue.oldestSlot();
    const Clock::TimePoint slotEnded(*m_cfrStartTime + cfrSlotStart(slot + 1, m_fps) + Ticks(1));
    steadyClock().waitUntil(m_changed, lock, slotEnded, [&] { return m_stopRequested || hasSuccessor(); });
}

bool CfrScheduler::hasSuccessor() const
{
    // The first slot always runs to its end. So a recording that has reported its start is two frames long, and can
    // be stopped at once without being too short to keep.
    return m_nextSlot > 0 && m_queue.size() > 1;
}

void CfrScheduler::takeFrame()
{
    RecordingFrameQueueEntry frame = m_queue.pop();
    if (frame.slot < m_nextSlot) {
        m_queue.countLateFrame();
        return;
    }
    m_pending = std::move(frame);
    if (repeatsOwed() > 0) {
        ++m_repeatBatches;
        m_largestRepeatBatch = std::max(m_largestRepeatBatch, repeatsOwed());
    }
}

std::uint64_t CfrScheduler::repeatsOwed() const
{
    // The first picture fills slot 0 whenever it came, for there is nothing to repeat before it.
    return m_pending && m_nextSlot > 0 ? backlog(m_pending->slot, m_nextSlot) : 0;
}

std::uint64_t CfrScheduler::wallSlots() const
{
    if (m_stopDeadline)
        return m_stopDeadline->stopSlot();
    return m_cfrStartTime ? cfrSlotsElapsed(steadyTicks(), *m_cfrStartTime, m_fps) : 0;
}

void CfrScheduler::slotSubmitted(const Slot& slot)
{
    const std::lock_guard lock(m_mutex);
    m_nextSlot = slot.number + 1;
    if (!slot.frame)
        ++m_repeatedSlots;
}

void CfrScheduler::slotMuxed()
{
    const std::lock_guard lock(m_mutex);
    ++m_muxedVideoSlots;
}

void CfrScheduler::setCompletedVideoFps(double slotsPerSecond)
{
    const std::lock_guard lock(m_mutex);
    m_completedVideoFps = slotsPerSecond;
}

void CfrScheduler::stop(bool drainToStopSlot)
{
    const std::lock_guard lock(m_mutex);
    if (drainToStopSlot && m_cfrStartTime && !m_stopDeadline) {
        const auto now = steadyClock().now();
        m_stopDeadline.emplace(now, m_muxedVideoSlots, wallSlots());
        m_stopDeadline->update(now, m_muxedVideoSlots, m_completedVideoFps);
    }
    // Repeats need a picture, so a first frame whose slot has ended is owed to the take even when the feeder has
    // not woken to take it yet. Without it, a stop soon after the start would lose a take that it could have kept.
    std::optional<RecordingFrameQueueEntry> first;
    if (m_stopDeadline && !m_firstFrameHandedOut && !m_pending && !m_queue.empty()
        && m_queue.oldestSlot() + 1 < m_stopDeadline->stopSlot())
        first = m_queue.pop();
    m_queue.discardAll(m_pending ? 1 : 0);
    m_pending = std::move(first);
    m_stopRequested = true;
    m_changed.notify_all();
}

int CfrScheduler::recordingStopBudgetMs()
{
    const std::lock_guard lock(m_mutex);
    if (!m_stopDeadline)
        return -1;
    const auto now = steadyClock().now();
    m_stopDeadline->update(now, m_muxedVideoSlots, m_completedVideoFps);
    return m_stopDeadline->budgetMs(now);
}

VideoClock CfrScheduler::videoClock() const
{
    const std::lock_guard lock(m_mutex);
    VideoClock clock{m_fps, m_cfrStartTime};
    if (m_stopDeadline)
        clock.drain = {m_stopDeadline->stopSlot(), m_stopDeadline->deadline()};
    return clock;
}

CfrScheduler::Statistics CfrScheduler::statistics() const
{
    const std::lock_guard lock(m_mutex);
    return {
        .frames = m_queue.counters(),
        .wallSlots = wallSlots(),
        .wallTargetSlots = m_stopDeadline ? m_stopDeadline->stopSlot() : 0,
        .draining = m_stopDeadline.has_value(),
        .submittedVideoSlots = m_nextSlot,
        .muxedVideoSlots = m_muxedVideoSlots,
        .repeatedSlots = m_repeatedSlots,
        .repeatBatches = m_repeatBatches,
        .largestRepeatBatch = m_largestRepeatBatch,
        .repeatsOwed = repeatsOwed(),
    };
}

} // namespace rerovo_vuz
