#pragma once

#include "platform/camera_users.h"
#include "platform/simulated/simulated_camera.h"

namespace rerovo_vuz::simulation {

/// A computer's worth of simulated cameras: the device list, its hot-plug news, and the programs that use them.
/// Any thread.
class REROVO_VUZ_EXPORT CameraRig final : public platform::VideoCapture,
                                          public platform::DeviceNotifications,
                                          public platform::CameraUsers,
                                          public platform::ExtensionUnits,
                                          public platform::CameraControls {
public:
    /// Puts a new, empty rig behind the ports. Streams that exist already hear nothing of its hot-plug news.
    static std::shared_ptr<CameraRig> install();

    /// Plugged in, and last in the list.
    std::shared_ptr<SimulatedCamera> add(CameraModel model = {}, const cv::Mat& picture = {});

    /// Listing the cameras throws std::runtime_error with this text, until it is set empty.
    void setListingException(const std::string& message);
    /// Each of these processes is using a camera.
    void setCameraUsers(std::vector<platform::ProcessSnapshotEntry> processes);
    /// Each of these is running without.
    void setOtherProcesses(std::vector<platform::ProcessSnapshotEntry> processes);
    CaptureFaults& faults() { return m_faults; }

    platform::CaptureResult acquireRuntime(std::unique_ptr<platform::CaptureRuntime>& runtime) override;
    platform::CaptureResult listDevices(DeviceList& devices) override;
    std::vector<std::string> deviceAncestry(const std::string& instanceId, std::size_t limit) override;

    Status subscribe(Callback callback, std::unique_ptr<Subscription>& subscription) override;

    std::vector<platform::WebcamConsentEntry> applicationsInUse() override;
    std::vector<platform::ProcessSnapshotEntry> snapshotProcesses() override;
    std::uint32_t ownProcessId() override;

    Status open(const std::string& symbolicLink, std::unique_ptr<platform::UnitDevice>& device) override;
    Status findDevice(const std::string& cameraId, std::unique_ptr<platform::ControlDevice>& device) override;

private:
    /// By its id or its link. Null unless it is plugged in.
    std::shared_ptr<SimulatedCamera> find(const std::string& name) const;

    const std::shared_ptr<SimulatedHotPlug> m_hotPlug = std::make_shared<SimulatedHotPlug>();
    CaptureFaults m_faults;
    Guarded<std::vector<std::shared_ptr<SimulatedCamera>>> m_cameras;
    Guarded<std::string> m_listingException;
    Guarded<std::vector<platform::ProcessSnapshotEntry>> m_cameraUsers;
    Guarded<std::vector<platform::ProcessSnapshotEntry>> m_otherProcesses;
};

} // namespace rerovo_vuz::simulation
