#pragma once

#include "camera/native_formats.h"
#include "camera/start_failure.h"
#include "platform/video_capture.h"

namespace rerovo_vuz {

struct SelectedFormat {
    NativeFormatCandidate candidate;
    /// The reader delivers the native layout, and turning it into NV12 is left to us.
    bool manualConversion = false;
    Ticks frameDuration{};
};

struct NegotiationResult {
    /// What the camera offers, each once; empty when it would not list all of it.
    std::vector<CameraResolution> resolutions;
    std::optional<SelectedFormat> selected;
    /// Set when nothing was selected.
    CameraStartFailureInfo failure;
};

/// Sets the open camera to the format that suits the request best and that it really accepts, and has the reader
/// deliver NV12 where it can. Every step is logged, since cameras differ more here than anywhere else.
NegotiationResult configureNativeFormat(const std::string& cameraId, const FormatRequest& request,
                                        platform::MediaSource& source, platform::SourceReader& reader);

} // namespace rerovo_vuz
