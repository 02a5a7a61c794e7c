#pragma once

#include "frames/rate_meter.h"
#include "frames/video_frame.h"
#include "manager/manager_events.h"

#include <QHash>

#include <mutex>

namespace rerovo_vuz {

struct FrameStatistics {
    quint64 receivedFrames = 0;
    quint64 renderedFrames = 0;
    /// Skipped between two rendered frames.
    quint64 droppedFrames = 0;
    /// Keeps its value when the frames stop.
    double captureFps = 0;
    double renderFps = 0;
};

/// The newest frame of one source, and its statistics. Any thread. No pixels are copied.
class FrameStore {
public:
    /// `events` must outlive the store.
    FrameStore(QString sourceId, const ManagerEvents& events);

    void storeFrame(const VideoFrame& frame);
    void clearLatestFrame();
    /// A camera stops in its own time. Refusing its last frames keeps a stopped source from showing a frozen one.
    void setAccepting(bool accepting);

    /// Invalid when this consumer has had the frame. The consumer 0 gets it every time.
    VideoFrame takeLatestFrame(quint64 consumerId);
    void unregisterConsumer(quint64 consumerId);
    /// Counts each frame once, however many compositors draw it, and however often.
    void markFrameRendered(quint64 sequence);

    FrameStatistics statistics() const;

private:
    /// Under the lock.
    bool claimStatsSignal();

    const QString m_sourceId;
    const ManagerEvents& m_events;

    mutable std::mutex m_frameMutex;
    bool m_accepting = true;
    VideoFrame m_latest;
    /// The sequence that each consumer took last.
    QHash<quint64, quint64> m_previewConsumers;
    quint64 m_receivedFrameCount = 0;
    quint64 m_renderedFrameCount = 0;
    quint64 m_droppedFrameCount = 0;
    /// The same number, but only the first survives a clear.
    quint64 m_lastRenderedSequence = 0;
    quint64 m_lastMarkedSequence = 0;
    RateWindow m_captureRate;
    RenderRateMeter m_renderRate;
    Clock::TimePoint m_lastStatsSignalAt = steadyClock().now();
};

/// The frame's data without any bytes beyond the picture.
QByteArray exactFrameBytes(const VideoFrame& frame);

} // namespace rerovo_vuz
