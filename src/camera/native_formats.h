#pragma once

#include "camera/format_request.h"
#include "platform/media_type.h"

#include <optional>
#include <string>
#include <vector>

// Which of the formats that a camera offers we can use, and in which order to try them. Values only.

namespace rerovo_vuz {

/// "unsupported" for a layout that we cannot turn into NV12.
const char* subtypeCodecName(const platform::Guid& subtype);

/// To the nearest whole number; 0 for a rate that makes no sense.
int roundedFps(platform::FrameRate rate);

/// Close enough that 29.97 counts as 30.
bool frameRateMatches(std::uint64_t requestedFps, platform::FrameRate rate);

/// One usable format of a camera.
struct NativeFormatCandidate {
    platform::MediaType type;
    /// Its place in the camera's list.
    std::size_t typeIndex = 0;
    int roundedFps = 0;
    VideoSourceCodec codec = VideoSourceCodec::Automatic;
    /// Lower is better.
    int subtypeRank = 0;

    /// Empty unless the type is video of a known layout and rate, whose size every frame computation can hold.
    static std::optional<NativeFormatCandidate> from(const platform::MediaType& type, std::size_t typeIndex);

    CameraResolution resolution() const;
    bool matchesRequest(const FormatRequest& request) const;
    /// Whether a type read back from the device is this one, delivered as `subtype`.
    bool isConfirmedBy(const platform::MediaType& actual, const platform::Guid& subtype) const;
};

/// Only then are other formats ruled out, rather than tried later.
bool demandsExactFormat(const FormatRequest& request);

/// Best first, by the request's policy.
void sortNativeFormatCandidates(std::vector<NativeFormatCandidate>& candidates, const FormatRequest& request);

/// For the log; any type will do.
std::string describeNativeFormat(const platform::MediaType& type, std::size_t index);

} // namespace rerovo_vuz
