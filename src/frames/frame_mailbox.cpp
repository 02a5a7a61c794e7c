/*
 * Keeps one frame and a cursor for each registered consumer, all under one mutex. publish replaces
 * the frame only with a newer one, and takeLatest compares the consumer's cursor with the held
 * frame, then moves it. Dropping the frame leaves the cursors alone.
 */
#include "frames/frame_mailbox.h"

#include "frames/nv12.h"

using namespace rerovo_vuz;

bool LatestVideoFrameMailbox::publish(const QByteArray& data, int width, int height, qint64 timestampMs,
                                      quint64 sequence, quint64 generation, const QString& sourceId,
                                      FrameOrientationSnapshot orientation)
{
    // left() shares the bytes when there are no more than asked for.
    VideoFrame frame(sourceId, data.left(nv12ByteCount(width, height)), width, height, timestampMs, sequence,
                     generation, orientation);
    if (!frame.isValid() || timestampMs <= 0)
        return false;

    const std::lock_guard lock(m_mutex);
    // Generation is compared before sequence, so generation 2, sequence 1 replaces generation 1,
    // sequence 900. With no frame held, any valid one is accepted.
    if (m_latest.isValid() && cursorAt(m_latest) >= cursorAt(frame))
        return false;
    // A swap, so that the old pixels are freed after the lock is.
    std::swap(m_latest, frame);
    return true;
}

VideoFrame LatestVideoFrameMailbox::peekLatest() const
{
    const std::lock_guard lock(m_mutex);
    return m_latest;
}

VideoFrame LatestVideoFrameMailbox::takeLatest(quint64 consumerId)
{
    const std::lock_guard lock(m_mutex);
    const auto cursor = m_consumers.find(consumerId);
    // Tests for a different frame, not a newer one, so a lower cursor published after a reset is
    // still delivered.
    if (cursor == m_consumers.end() || !m_latest.isValid() || *cursor == cursorAt(m_latest))
        return {};
    *cursor = cursorAt(m_latest);
    return m_latest;
}

quint64 LatestVideoFrameMailbox::registerConsumer()
{
    const std::lock_guard lock(m_mutex);
    while (m_nextConsumerId == 0 || m_consumers.contains(m_nextConsumerId))
        ++m_nextConsumerId;
    // The zero cursor equals no valid frame, so a new consumer's first take returns a frame that
    // is already held.
    m_consumers.insert(m_nextConsumerId, {});
    return m_nextConsumerId++;
}

void LatestVideoFrameMailbox::unregisterConsumer(quint64 consumerId)
{
    const std::lock_guard lock(m_mutex);
    m_consumers.remove(consumerId);
}

bool LatestVideoFrameMailbox::discardGeneration(quint64 generation)
{
    const std::lock_guard lock(m_mutex);
    if (!m_latest.isValid() || m_latest.generation() != generation)
        return false;
    m_latest = {};
    return true;
}

void LatestVideoFrameMailbox::reset()
{
    const std::lock_guard lock(m_mutex);
    m_latest = {};
}
