#pragma once

#include <rerovo_vuz/base/status.h>
#include <rerovo_vuz/platform/port.h>

#include <memory>
#include <string>

// A camera's standard image and lens controls: find the device, bind it, ask for a group, read a property.
// What is bound belongs to the apartment of the thread that bound it.

namespace rerovo_vuz::platform {

enum class ControlGroup { VideoProcAmp, CameraControl };

/// The numbers are DirectShow's, which hosts read in the log.
struct ControlProperty {
    ControlGroup group{};
    int id = 0;

    bool operator==(const ControlProperty&) const = default;
};

namespace control {
inline constexpr ControlProperty kBrightness{ControlGroup::VideoProcAmp, 0};
inline constexpr ControlProperty kContrast{ControlGroup::VideoProcAmp, 1};
inline constexpr ControlProperty kHue{ControlGroup::VideoProcAmp, 2};
inline constexpr ControlProperty kSaturation{ControlGroup::VideoProcAmp, 3};
inline constexpr ControlProperty kSharpness{ControlGroup::VideoProcAmp, 4};
inline constexpr ControlProperty kWhiteBalance{ControlGroup::VideoProcAmp, 7};
inline constexpr ControlProperty kPowerLineFrequency{ControlGroup::VideoProcAmp, 13};
inline constexpr ControlProperty kPan{ControlGroup::CameraControl, 0};
inline constexpr ControlProperty kTilt{ControlGroup::CameraControl, 1};
inline constexpr ControlProperty kZoom{ControlGroup::CameraControl, 3};
inline constexpr ControlProperty kFocus{ControlGroup::CameraControl, 6};

inline constexpr int kAutomatic = 1;
inline constexpr int kManual = 2;
} // namespace control

struct ControlRange {
    int minimum = 0;
    int maximum = 0;
    int step = 0;
    int defaultValue = 0;
    /// Which of control::kAutomatic and control::kManual it can be.
    int capsFlags = 0;
};

struct ControlValue {
    int value = 0;
    int flags = 0;
};

/// One group of a bound device, which it must not outlive. status::kElementNotFound for a property that it lacks.
class ControlInterface {
public:
    virtual ~ControlInterface() = default;

    virtual Status range(int propertyId, ControlRange& range) = 0;
    virtual Status get(int propertyId, ControlValue& value) = 0;
};

class ControlFilter {
public:
    virtual ~ControlFilter() = default;

    /// status::kNoInterface for a group that the device lacks.
    virtual Status queryInterface(ControlGroup group, std::unique_ptr<ControlInterface>& controls) = 0;
};

/// A device that was there when it was looked for.
class ControlDevice {
public:
    virtual ~ControlDevice() = default;

    virtual Status bind(std::unique_ptr<ControlFilter>& filter) = 0;
};

class CameraControls {
public:
    virtual ~CameraControls() = default;

    /// status::kDeviceNotConnected when no device has that id.
    virtual Status findDevice(const std::string& cameraId, std::unique_ptr<ControlDevice>& device) = 0;
};

Port<CameraControls>& cameraControls();

} // namespace rerovo_vuz::platform
