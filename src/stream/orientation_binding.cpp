#include "stream/orientation_binding.h"

#include "base/logging.h"

namespace rerovo_vuz {
namespace {

CameraOrientationSample readRoll(const std::weak_ptr<Camera>& camera)
{
    const std::shared_ptr<Camera> alive = camera.lock();
    return alive ? alive->queryCameraOrientation() : CameraOrientationSample{};
}

/// This only has the effect worker ready for the first turn, so it must not cost the binding, or a stop.
void setAttached(Camera& camera, bool attached) noexcept
{
    try {
        camera.setCameraOrientationAttached(attached);
    } catch (const std::exception& error) {
        logFormat(LogLevel::Warning, "Prepare effect worker for camera orientation failed: %s", error.what());
    }
}

} // namespace

/// Shared with the poll thread and with queued announcements, either of which may outlast the binding.
class CameraOrientationBinding::Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(OwnerThread owner, Callbacks callbacks)
        : m_owner(owner)
        , m_callbacks(std::move(callbacks))
    {
    }

    void onState(const CameraOrientationState& state)
    {
        // Held throughout: it keeps the stream from going, and an older state from overtaking a newer one.
        const std::lock_guard lock(m_mutex);
        if (!m_active || !state.valid || state.revision < m_lastRevision)
            return;
        m_lastRevision = state.revision;
        m_callbacks.follow(state.rotation);
        m_owner.post([self = shared_from_this(), state] {
            if (self->m_active)
                self->m_callbacks.announce(state);
        });
    }

    void deactivate()
    {
        const std::lock_guard lock(m_mutex);
        m_active = false;
    }

private:
    const OwnerThread m_owner;
    const Callbacks m_callbacks;
    std::mutex m_mutex;
    std::atomic<bool> m_active = true;
    std::uint64_t m_lastRevision = 0;
};

CameraOrientationBinding::CameraOrientationBinding(Camera& camera, OwnerThread owner, Callbacks callbacks)
    : m_camera(camera)
    , m_listener(std::make_shared<Listener>(owner, std::move(callbacks)))
    , m_subscription(CameraOrientationRegistry::instance().subscribe(camera.id(), true,
                                                                     std::bind_front(readRoll, camera.weak_from_this()),
                                                                     std::bind_front(&Listener::onState, m_listener)))
{
    setAttached(m_camera, true);
}

CameraOrientationBinding::~CameraOrientationBinding()
{
    m_listener->deactivate();
    setAttached(m_camera, false);
}

} // namespace rerovo_vuz
