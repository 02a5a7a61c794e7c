#pragma once

#include "platform/linux/video_device.h"

// The formats of an open V4L2 capture node, in the terms of the capture port.

namespace rerovo_vuz::platform::v4l2 {

/// ioctl() that carries on after a signal. Returns 0 or the errno value.
int control(int descriptor, unsigned long request, void* argument);

/// Every pixel format in every size at every rate. A range of sizes or rates gives the common ones within it.
Status listTypes(int descriptor, std::vector<MediaType>& types);

Status setType(int descriptor, const MediaType& type);

/// Asks the driver, because it adjusts what it cannot do without saying so.
Status currentFormat(int descriptor, VideoDevice::Format& format);

} // namespace rerovo_vuz::platform::v4l2
