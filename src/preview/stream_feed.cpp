#include "preview/stream_feed.h"

#include "base/guarded.h"
#include "stream/video_stream.h"

#include <atomic>

namespace rerovo_vuz {

/// All that the publishing thread touches. It outlives the feed, because disconnecting does not wait for a slot that
/// is already running.
struct StreamFeed::Doorbell : std::enable_shared_from_this<Doorbell> {
    void scheduleLatestFrameDrain()
    {
        if (!active || drainPending.exchange(true))
            return;
        const auto drain = [self = shared_from_this()] {
            if (StreamFeed* alive = self->feed.get())
                alive->drainLatestFrame();
        };
        const bool posted = feed.with([&](StreamFeed* alive) {
            return alive && QMetaObject::invokeMethod(&alive->m_widget, drain, Qt::QueuedConnection);
        });
        if (!posted)
            drainPending = false;
    }

    Guarded<StreamFeed*> feed;
    std::atomic<bool> active = true;
    std::atomic<bool> drainPending = false;
};

StreamFeed::StreamFeed(QObject& widget, std::function<void(const VideoFrame&)> deliver)
    : m_widget(widget)
    , m_deliver(std::move(deliver))
    , m_doorbell(std::make_shared<Doorbell>())
{
    m_doorbell->feed.set(this);
}

StreamFeed::~StreamFeed()
{
    m_doorbell->feed.set(nullptr);
    disconnectStream();
}

void StreamFeed::setStream(VideoStream* stream)
{
    if (stream != m_stream) {
        disconnectStream();
        m_stream = stream;
        if (stream) {
            m_frameConsumerId = stream->registerFrameConsumer();
            m_frameConnection = QObject::connect(stream, &VideoStream::finalFrameAvailable,
                                                 [doorbell = m_doorbell] { doorbell->scheduleLatestFrameDrain(); });
        }
    }
    if (stream)
        m_doorbell->scheduleLatestFrameDrain();
}

VideoStream* StreamFeed::stream() const
{
    return m_stream;
}

void StreamFeed::setActive(bool active)
{
    m_doorbell->active = active;
    m_doorbell->scheduleLatestFrameDrain();
}

bool StreamFeed::isActive() const
{
    return m_doorbell->active;
}

void StreamFeed::disconnectStream()
{
    QObject::disconnect(m_frameConnection);
    if (m_stream)
        m_stream->unregisterFrameConsumer(m_frameConsumerId);
}

void StreamFeed::drainLatestFrame()
{
    // Lowered before the take, so that whatever is published too late for it rings again. That next drain queues up
    // behind the other events, and a fast stream cannot keep the thread here.
    m_doorbell->drainPending = false;
    if (!m_stream || !isActive())
        return;
    if (const VideoFrame frame = m_stream->takeLatestFrame(m_frameConsumerId); frame.isValid())
        m_deliver(frame);
}

} // namespace rerovo_vuz
