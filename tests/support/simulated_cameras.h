#pragma once

#include "platform/simulated/camera_rig.h"
#include "support/scoped_adapter.h"

namespace rerovo_vuz::test {

/// Simulated cameras take the place of the real ones for a scope. Declare it before the streams.
///
///     SimulatedCameras cameras;
///     const auto camera = cameras.add({{"MJPG", 640, 480, 30}, {"NV12", 320, 240, 30}});
///     stream.setCameraId(camera->id());
///     camera->unplug();
class SimulatedCameras {
public:
    /// Without a picture it shows the moving test pattern.
    std::shared_ptr<simulation::SimulatedCamera> add(
        std::vector<simulation::CameraMode> modes = {simulation::CameraMode()}, const cv::Mat& picture = {})
    {
        return m_rig->add({.modes = std::move(modes)}, picture);
    }

    simulation::CameraRig& rig() { return *m_rig; }

private:
    using Rig = simulation::CameraRig;

    std::shared_ptr<Rig> m_rig = std::make_shared<Rig>();
    ScopedAdapter<platform::VideoCapture, Rig> m_capture{platform::videoCapture(), m_rig};
    ScopedAdapter<platform::DeviceNotifications, Rig> m_notifications{platform::deviceNotifications(), m_rig};
    ScopedAdapter<platform::CameraUsers, Rig> m_users{platform::cameraUsers(), m_rig};
    ScopedAdapter<platform::ExtensionUnits, Rig> m_units{platform::extensionUnits(), m_rig};
    ScopedAdapter<platform::CameraControls, Rig> m_controls{platform::cameraControls(), m_rig};
};

} // namespace rerovo_vuz::test
