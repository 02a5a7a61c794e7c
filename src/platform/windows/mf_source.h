#pragma once

#include "platform/video_capture.h"
#include "platform/windows/media_foundation.h"

namespace rerovo_vuz::platform {

/// Offers any source of Media Foundation as an open camera, and shuts it down in the end.
std::unique_ptr<MediaSource> adoptMediaSource(ComPtr<IMFMediaSource> source);

} // namespace rerovo_vuz::platform
