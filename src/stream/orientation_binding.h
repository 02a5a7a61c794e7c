#pragma once

#include "camera/camera.h"
#include "control/orientation_registry.h"
#include "stream/owner_thread.h"

namespace rerovo_vuz {

/// For as long as it exists, a camera is polled for its roll and a stream hears of every change. It is made and
/// destroyed on the stream's operation queue, within the camera's session.
class CameraOrientationBinding {
public:
    struct Callbacks {
        /// On the poll thread or in the constructor, never two at once. The destructor waits for it.
        std::function<void(int rotation)> follow;
        /// Afterwards, on the owner's thread. It may stop the stream.
        std::function<void(const CameraOrientationState&)> announce;
    };

    /// Throws std::system_error when the poll thread cannot be started.
    CameraOrientationBinding(Camera& camera, OwnerThread owner, Callbacks callbacks);
    CameraOrientationBinding(const CameraOrientationBinding&) = delete;
    CameraOrientationBinding& operator=(const CameraOrientationBinding&) = delete;
    ~CameraOrientationBinding();

private:
    class Listener;

    Camera& m_camera;
    const std::shared_ptr<Listener> m_listener;
    const std::shared_ptr<CameraOrientationRegistry::Subscription> m_subscription;
};

} // namespace rerovo_vuz
