#pragma once

#include "stream/frame_delivery.h"
#include "stream/lifetime_gate.h"
#include "stream/start_failure_record.h"
#include "stream/stream_context.h"

#include <vector>

namespace rerovo_vuz {

/// Starts and stops a stream's camera, and leads the listeners through each session. For the operation queue, unless
/// a method says otherwise.
///
/// A stop closes the generation before it touches the camera, so that nothing the old session still sends gets out.
class CameraSession {
public:
    struct Signals {
        std::function<void()> firstFrameReceived;
    };

    CameraSession(StreamContext stream, StartFailureRecord& failures, FrameDelivery& delivery, Signals emitters);

    /// Before the first start. They are told in this order, except that `replayOrder` is the order in which they
    /// configure a camera: a setting that a later one builds on comes first.
    void setListeners(std::vector<SessionListener*> listeners, std::vector<SessionListener*> replayOrder)
    {
        m_listeners = std::move(listeners);
        m_replayOrder = std::move(replayOrder);
    }

    /// True also when already running. On false, the failure record says why.
    bool startStreamLocked();
    /// True when a session was running.
    bool stopStreamLocked();
    /// False too when the camera has failed and the news is still on its way.
    bool isRunningLocked() const;
    /// While stopped.
    void changeCamera(const std::string& cameraId);
    /// Why a start would fail now, if it would. Leaves the device closed.
    CameraStartFailureInfo probeStartAvailabilityLocked() const;

    /// Waits for a callback under way on another thread, as Camera::stop() does not, and turns away all later ones.
    /// True when this thread is itself inside a callback: a slot on the capture thread is destroying the stream. On
    /// the queue only when a slot there destroys the stream: a callback may be waiting for the queue.
    bool shutOutFrames() { return m_frameGate->close(); }
    /// After shutOutFrames(): holds `kept` until the callback under way has returned through it.
    void keepUntilFramesLeft(std::shared_ptr<void> kept) { m_frameGate->keepUntilLeft(std::move(kept)); }

private:
    template <class Method, class... Arguments>
    void notify(Method method, Arguments&&... arguments) const
    {
        for (SessionListener* listener : m_listeners)
            (listener->*method)(arguments...);
    }

    bool bindCamera();
    bool startCamera(Camera& camera);
    void releaseCamera();
    void onRawFrame(const unsigned char* data, quint64 width, quint64 height, quint64 generation);
    void onFirstFrame(quint64 generation);

    const StreamContext m_stream;
    StartFailureRecord& m_failures;
    FrameDelivery& m_delivery;
    const Signals m_signals;
    std::vector<SessionListener*> m_listeners;
    std::vector<SessionListener*> m_replayOrder;
    const std::shared_ptr<LifetimeGate> m_frameGate = std::make_shared<LifetimeGate>();
};

} // namespace rerovo_vuz
