#pragma once

#include <rerovo_vuz/platform/video_capture.h>

#include <cstdint>
#include <string>

namespace rerovo_vuz {

/// What it takes to reach a camera's control channel, and to name it in the log.
struct CameraAddress {
    std::string cameraId;
    std::string symbolicLink;
    std::string friendlyName;
    platform::UsbIds usbIds;
    /// Tells apart the objects that stand for one device.
    unsigned long long instanceId = 0;
};

} // namespace rerovo_vuz
