#pragma once

#include "platform/camera_controls.h"
#include "platform/extension_units.h"
#include "platform/simulated/camera_mount.h"

#include <condition_variable>
#include <optional>

namespace rerovo_vuz::simulation {

struct ControlFaults {
    Status open;
    /// Every GET of the extension unit ends with this.
    Status get;
    /// In place of the camera's own answers.
    std::optional<platform::Bytes> topology;
    std::optional<platform::Bytes> reply;
    /// The driver sits on property requests, and cannot be made to drop them.
    bool stuck = false;

    Status bind;
    std::optional<platform::ControlGroup> missingGroup;
    Status getControl;
};

/// The far end of a simulated camera's control channel: its standard controls and, on a pan-tilt model, an extension
/// unit that speaks the private protocol and moves the mount. Any thread.
class REROVO_VUZ_EXPORT ControlChannel : public std::enable_shared_from_this<ControlChannel> {
public:
    explicit ControlChannel(bool hasExtensionUnit);

    CameraMount& mount() { return m_mount; }
    void setFaults(ControlFaults faults);
    /// The latest SETs that reached the unit, oldest first.
    std::vector<platform::Bytes> framesReceived() const;
    void clearFramesReceived();

    Status openUnits(std::unique_ptr<platform::UnitDevice>& device);
    std::unique_ptr<platform::ControlDevice> controlDevice();

private:
    class Units;
    class Controls;

    ControlFaults faults() const;
    Status transfer(const platform::UnitProperty& property, platform::Bytes& data);
    void receive(const platform::Bytes& frame);

    const bool m_hasExtensionUnit;
    CameraMount m_mount;

    mutable std::mutex m_mutex;
    std::condition_variable m_faultsChanged;
    ControlFaults m_faults;
    std::vector<platform::Bytes> m_framesReceived;
    platform::Bytes m_reply;
};

} // namespace rerovo_vuz::simulation
