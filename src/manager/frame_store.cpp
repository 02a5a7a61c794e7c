/*
 * Holds the newest frame of one source and derives counts, rates and events from the frames that
 * come in and are drawn. storeFrame() replaces the frame, takeLatestFrame() hands it to the
 * consumers, and markFrameRendered() reports back by sequence number. One mutex guards all of it,
 * and events are sent after it is released.
 */
#include "manager/frame_store.h"

#include "frames/nv12.h"

#include <utility>

namespace rerovo_vuz {
namespace {

constexpr auto kStatsSignalInterval = 1s;

} // namespace

FrameStore::FrameStore(QString sourceId, const ManagerEvents& events)
    : m_sourceId(std::move(sourceId))
    , m_events(events)
{
}

void FrameStore::storeFrame(const VideoFrame& frame)
{
    std::unique_lock lock(m_frameMutex);
    if (!m_accepting || !frame.isValid())
        return;
    // The size comparison below runs without the lock, so it uses this copy and not m_latest,
    // which another thread may have replaced by then.
    const VideoFrame previous = std::exchange(m_latest, frame);
    ++m_receivedFrameCount;
    m_captureRate.updateRate(steadyClock().now());
    const bool statsDue = claimStatsSignal();
    lock.unlock();

    m_events.sourceFrameReceived(m_sourceId, exactFrameBytes(frame), frame.width(), frame.height());
    if (frame.width() != previous.width() || frame.height() != previous.height())
        m_events.sourceFinalFrameSizeChanged(m_sourceId, frame.width(), frame.height());
    m_events.sourceFrameAvailable(m_sourceId);
    if (statsDue)
        m_events.sourceStatsChanged(m_sourceId);
}

void FrameStore::clearLatestFrame()
{
    {
        const std::lock_guard lock(m_frameMutex);
        m_latest = {};
        // Forgetting the consumers lets a later frame count as new even if it repeats a sequence
        // they have had.
        m_previewConsumers.clear();
        m_renderRate.reset();
        m_lastMarkedSequence = 0;
    }
    m_events.sourceFrameCleared(m_sourceId);
    m_events.sourceStatsChanged(m_sourceId);
}

void FrameStore::setAccepting(bool accepting)
{
    const std::lock_guard lock(m_frameMutex);
    m_accepting = accepting;
}

VideoFrame FrameStore::takeLatestFrame(quint64 consumerId)
{
    const std::lock_guard lock(m_frameMutex);
    if (!m_latest.isValid() || consumerId == 0)
        return m_latest;
    // A consumer not seen before is entered with 0, so its first frame with another sequence is
    // new to it.
    const bool isNew = std::exchange(m_previewConsumers[consumerId], m_latest.sequence()) != m_latest.sequence();
    return isNew ? m_latest : VideoFrame();
}

void FrameStore::unregisterConsumer(quint64 consumerId)
{
    const std::lock_guard lock(m_frameMutex);
    m_previewConsumers.remove(consumerId);
}

void FrameStore::markFrameRendered(quint64 sequence)
{
    std::unique_lock lock(m_frameMutex);
    // A compositor hears late of a removal on another thread, and may report a frame of the id's previous source.
    // Counting that number would silence the statistics until this source has caught up with it.
    if (sequence <= m_lastMarkedSequence || sequence > m_latest.sequence())
        return;
    m_renderRate.countFrame();
    ++m_renderedFrameCount;
    // Frame 14 after frame 10 adds 14 - 10 - 1 = 3 drops. After a clear the sequence may be lower
    // than the last rendered one; the test then keeps the unsigned difference from wrapping round.
    if (m_lastRenderedSequence != 0 && sequence > m_lastRenderedSequence)
        m_droppedFrameCount += sequence - m_lastRenderedSequence - 1;
    m_lastRenderedSequence = m_lastMarkedSequence = sequence;
    const bool statsDue = claimStatsSignal();
    lock.unlock();

    if (statsDue)
        m_events.sourceStatsChanged(m_sourceId);
}

FrameStatistics FrameStore::statistics() const
{
    const std::lock_guard lock(m_frameMutex);
    return {m_receivedFrameCount, m_renderedFrameCount, m_droppedFrameCount, m_captureRate.rate(), m_renderRate.rate()};
}

bool FrameStore::claimStatsSignal()
{
    const auto now = steadyClock().now();
    // Storing and rendering share this one interval, so together they signal at most once a
    // second.
    if (now - m_lastStatsSignalAt < kStatsSignalInterval)
        return false;
    m_lastStatsSignalAt = now;
    return true;
}

QByteArray exactFrameBytes(const VideoFrame& frame)
{
    // left() returns the whole array if the count is not below its size.
    return frame.data().left(nv12ByteCount(frame.width(), frame.height()));
}

} // namespace rerovo_vuz
