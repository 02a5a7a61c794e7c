#pragma once

#include "platform/video_capture.h"

#include <string>
#include <string_view>

// What a device's name and symbolic link say about it. A Windows link looks like
// \\?\usb#vid_046d&pid_0825&mi_00#7&1a2b3c4d&0&0000#{interface class}\global; a Linux link is a plain path.

namespace rerovo_vuz {

/// Our own virtual camera shows what we capture, so it must never be captured itself.
bool isOwnVirtualCamera(const std::string& friendlyName);

/// The link without its interface class and what follows that.
std::string cameraIdFromSymbolicLink(std::string_view link);

/// 0 for an id that the link does not name.
platform::UsbIds parseVidPidFromSymbolicLink(std::string_view link);

/// What tells this USB device from others of its model: its serial number, or else its place on the bus.
std::string usbInstanceKeyFromSymbolicLink(std::string_view link, platform::VideoCapture& capture);

} // namespace rerovo_vuz
