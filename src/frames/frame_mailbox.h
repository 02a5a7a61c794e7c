#pragma once

#include <rerovo_vuz/frames/video_frame.h>

#include <QHash>

#include <mutex>

/// Where a fast producer meets slow consumers: holds only the newest frame, and gives it to each consumer once.
/// Any thread. No pixels are copied.
class REROVO_VUZ_EXPORT LatestVideoFrameMailbox {
public:
    /// False when the frame is malformed, or not newer than the one held.
    bool publish(const QByteArray& data, int width, int height, qint64 timestampMs, quint64 sequence,
                 quint64 generation, const QString& sourceId, rerovo_vuz::FrameOrientationSnapshot orientation);

    VideoFrame peekLatest() const;
    /// An invalid frame when there is nothing that this consumer has not had.
    VideoFrame takeLatest(quint64 consumerId);

    /// Never 0.
    quint64 registerConsumer();
    void unregisterConsumer(quint64 consumerId);

    /// Drops the frame if it is of that generation, and says whether it did.
    bool discardGeneration(quint64 generation);
    /// Drops the frame; the consumers stay.
    void reset();

private:
    /// The last frame that a consumer took.
    struct FrameConsumerCursor {
        quint64 generation = 0;
        quint64 sequence = 0;

        auto operator<=>(const FrameConsumerCursor&) const = default;
    };

    static FrameConsumerCursor cursorAt(const VideoFrame& frame) { return {frame.generation(), frame.sequence()}; }

    mutable std::mutex m_mutex;
    VideoFrame m_latest;
    QHash<quint64, FrameConsumerCursor> m_consumers;
    quint64 m_nextConsumerId = 1;
};
