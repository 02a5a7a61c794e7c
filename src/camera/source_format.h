#pragma once

#include <cstdint>

/// How a camera should send its frames.
enum class VideoSourceCodec : std::uint8_t { Automatic = 0, Mjpeg = 1, H264 = 2, Uncompressed = 3 };

/// What to do when the camera lacks the requested format.
enum class SourceFormatMatchPolicy : std::uint8_t {
    /// Fail.
    Exact = 0,
    /// Take the nearest one.
    Preferred = 1,
    /// Take the nearest one, frame rate first, and count that as success.
    StartupFallback = 2,
};

namespace rerovo_vuz {

struct CameraResolution {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t fps = 0;

    bool operator==(const CameraResolution&) const = default;
};

/// As JSON documents and logs spell it.
constexpr const char* videoSourceCodecName(VideoSourceCodec codec)
{
    switch (codec) {
    case VideoSourceCodec::Mjpeg:
        return "mjpeg";
    case VideoSourceCodec::H264:
        return "h264";
    case VideoSourceCodec::Uncompressed:
        return "uncompressed";
    default:
        return "automatic";
    }
}

/// As JSON documents and logs spell it.
constexpr const char* sourceFormatMatchPolicyName(SourceFormatMatchPolicy policy)
{
    switch (policy) {
    case SourceFormatMatchPolicy::Exact:
        return "exact";
    case SourceFormatMatchPolicy::StartupFallback:
        return "startup_fallback";
    default:
        return "preferred";
    }
}

} // namespace rerovo_vuz
