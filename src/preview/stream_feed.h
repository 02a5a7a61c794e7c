#pragma once

#include "frames/video_frame.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class VideoStream;

namespace rerovo_vuz {

/// Brings a stream's newest frame to a widget's thread. However fast the stream publishes, at most one event is
/// waiting there. The stream is not owned, and may go first. Widget's thread, but for isActive().
class StreamFeed {
public:
    StreamFeed(QObject& widget, std::function<void(const VideoFrame&)> deliver);
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;
    ~StreamFeed();

    /// Null for none. A frame that the stream already holds is delivered too, from the event loop.
    void setStream(VideoStream* stream);
    VideoStream* stream() const;

    /// While inactive, frames stay with the stream.
    void setActive(bool active);
    bool isActive() const;

private:
    struct Doorbell;

    void disconnectStream();
    void drainLatestFrame();

    QObject& m_widget;
    std::function<void(const VideoFrame&)> m_deliver;
    std::shared_ptr<Doorbell> m_doorbell;
    QPointer<VideoStream> m_stream;
    quint64 m_frameConsumerId = 0;
    QMetaObject::Connection m_frameConnection;
};

} // namespace rerovo_vuz
