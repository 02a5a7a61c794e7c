#pragma once

#include <rerovo_vuz/base/clock.h>
#include <rerovo_vuz/camera/source_format.h>

namespace rerovo_vuz {

/// The capture format that a camera is asked for.
struct FormatRequest {
    CameraResolution resolution{1920, 1080, 30};
    VideoSourceCodec codec = VideoSourceCodec::Automatic;
    SourceFormatMatchPolicy policy = SourceFormatMatchPolicy::Preferred;
    /// The host named the codec and the policy as well.
    bool isExplicit = false;
};

/// The exact frame rate of the format that a camera delivers.
struct NativeFrameTiming {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    int roundedFps = 0;
    Ticks frameDuration{};
};

} // namespace rerovo_vuz
