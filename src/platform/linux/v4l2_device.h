#pragma once

#include "platform/linux/video_device.h"

namespace rerovo_vuz::platform::v4l2 {

/// status::kNotSupported for a node that streams no video, such as the metadata node beside each USB camera.
/// Opening disturbs nobody: a device is claimed only when it starts to stream.
Status openDevice(const std::string& path, std::unique_ptr<VideoDevice>& device);

} // namespace rerovo_vuz::platform::v4l2
