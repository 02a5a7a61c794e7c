#pragma once

#include "base/guarded.h"
#include "camera/camera.h"
#include "stream/callback_generation.h"
#include "stream/owner_thread.h"
#include "stream/serial_operation_queue.h"

namespace rerovo_vuz {

/// The camera that a stream wants, and the one that it holds while a session is open.
class CameraBinding {
public:
    /// Any thread.
    QString id() const { return QString::fromStdString(m_id.get()); }
    std::string utf8Id() const { return m_id.get(); }

    // The rest belongs to the operation queue.
    void setId(std::string id) { m_id.set(std::move(id)); }
    void bind(std::shared_ptr<Camera> camera) { m_camera = std::move(camera); }
    const std::shared_ptr<Camera>& bound() const { return m_camera; }

    /// Calls a method of the bound camera, if there is one.
    template <class Method, class... Arguments>
    void tell(Method method, Arguments&&... arguments) const
    {
        if (m_camera)
            std::invoke(method, *m_camera, std::forward<Arguments>(arguments)...);
    }

private:
    Guarded<std::string> m_id;
    std::shared_ptr<Camera> m_camera;
};

/// What every component of a stream stands on: its two threads, its generation and its camera.
struct StreamContext {
    SerialOperationQueue& queue;
    OwnerThread owner;
    CallbackGeneration& generation;
    CameraBinding& camera;

    /// Relays a camera's signal to `slot` on the owner's thread, until the session ends.
    template <class Signal, class Slot>
    void connectQueued(Camera& sender, Signal signal, Slot slot) const
    {
        QObject::connect(&sender, signal, owner.context(), std::move(slot), Qt::QueuedConnection);
    }

    /// The same on the emitting thread, which must be one that Camera::stop() joins.
    template <class Signal, class Slot>
    void connectDirect(Camera& sender, Signal signal, Slot slot) const
    {
        QObject::connect(&sender, signal, owner.context(), std::move(slot), Qt::DirectConnection);
    }
};

/// A component that takes part in a stream's camera sessions. Every start has a new Camera, so whatever must last
/// is kept by a component and given to it again. All calls come on the operation queue, in this order.
class SessionListener {
public:
    virtual ~SessionListener() = default;

    virtual void devicesEnumerated(bool /*found*/, int /*deviceCount*/) {}
    /// Replays the settings.
    virtual void configureCamera(Camera&) {}
    /// Connects to the camera, which is about to start.
    virtual void generationOpened(Camera&, quint64 /*generation*/) {}
    virtual void sessionStarted(quint64 /*generation*/) {}
    virtual void firstFrameArrived(Camera&, quint64 /*generation*/) {}
    /// The callbacks of the generation are shut off; also after a start that failed before it had a camera.
    virtual void callbacksStopped() {}
    /// The camera is about to stop. `wasRunning` is false after a failed start.
    virtual void generationClosed(Camera&, bool /*wasRunning*/) {}
    /// The camera is gone. Not called after a failed start.
    virtual void sessionStopped() {}

    /// Between sessions: the stream has another camera id now.
    virtual void cameraChanged() {}
};

} // namespace rerovo_vuz
