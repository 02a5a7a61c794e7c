#pragma once

#include <rerovo_vuz/control/camera_address.h>
#include <rerovo_vuz/control/deadline.h>
#include <rerovo_vuz/platform/camera_controls.h>

#include <optional>

namespace rerovo_vuz {

struct CameraControl {
    int controlId = 0;
    platform::ControlRange range;
};

struct StandardControlResult {
    /// "ready", "unsupported", "busy", "timeout" or "transport_error".
    std::string status;
    /// How far it came; empty on success.
    std::string stage;
    Status hr;
    std::optional<platform::ControlRange> range;
    std::optional<platform::ControlValue> value;
    long long elapsedMs = 0;
};

/// A camera's image and lens controls. Any thread; the device stays bound while the calls come from one thread.
class StandardControls {
public:
    explicit StandardControls(CameraAddress camera);

    /// Those whose range can be read, as far as eight seconds go.
    std::vector<CameraControl> enumerateStandardControls();
    /// Reads a control's range and value in one camera transaction, and logs the result.
    StandardControlResult runStandardControlTransaction(platform::ControlProperty property,
                                                        std::chrono::milliseconds timeout);
    /// Lets go of the device, unless a call is using it. Never waits.
    bool resetControlBackendIfIdle();

private:
    struct Holdings;

    Status read(platform::ControlProperty property, const Deadline& deadline, StandardControlResult& result,
                Holdings& held);
    void finish(platform::ControlProperty property, const Deadline& deadline, StandardControlResult& result) const;
    Status ensureStandardControlBackend();
    // Under the control mutex.
    Status readBound(platform::ControlProperty property, const Deadline& deadline, StandardControlResult& result,
                     std::unique_ptr<platform::ControlInterface>& controls);
    Status prepareControlBackend();
    void releaseControlBackend();
    Status findDeviceMoniker(std::unique_ptr<platform::ControlDevice>& device) const;

    const CameraAddress m_camera;
    std::mutex m_controlMutex;
    std::unique_ptr<platform::ControlFilter> m_controlFilter;
    std::uint32_t m_controlBackendThreadId = 0;
};

} // namespace rerovo_vuz
