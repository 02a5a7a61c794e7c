#pragma once

#include "platform/linux/video_device.h"

#include <functional>

// The formats of an open V4L2 capture node, in the terms of the capture port.

namespace rerovo_vuz::platform::v4l2 {

/// ioctl() that carries on after a signal. Returns 0 or the errno value.
int control(int descriptor, unsigned long request, void* argument);

/// One request to a driver, answered as control() answers it. A node's own, or a scripted driver's in a test.
using DriverCall = std::function<int(unsigned long request, void* argument)>;

/// At most this many entries of one list: a driver that never says that a list is over is cut short there.
inline constexpr std::uint32_t kMostListEntries = 256;
/// At most this many types of one device, so that long lists of sizes and rates cannot multiply without end.
inline constexpr std::size_t kMostTypes = 16384;

/// Every pixel format in every size at every rate. A range of sizes or rates gives the common ones within it. A size
/// too large to compute with is left out.
Status listTypes(const DriverCall& driver, std::vector<MediaType>& types);

Status setType(const DriverCall& driver, const MediaType& type);

/// Asks the driver, because it adjusts what it cannot do without saying so. status::kInvalidMediaType for a size too
/// large to compute with.
Status currentFormat(const DriverCall& driver, VideoDevice::Format& format);

} // namespace rerovo_vuz::platform::v4l2
