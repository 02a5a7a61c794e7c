/*
 * Turns the media types that a camera lists into candidates and sorts them best first for a
 * request. NativeFormatCandidate::from() drops unusable types; sortNativeFormatCandidates() then
 * compares the rest by NativeFormatScore under the startup-fallback policy and by Closeness
 * otherwise. Both keys compare their members in order of declaration, so moving a member changes
 * the ranking. The functions work on their arguments and a constant table, and keep no state.
 */
#include "camera/native_formats.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace rerovo_vuz {
namespace {

namespace subtype = platform::subtype;

// In frames per second: 59.94 is 0.06 away from 60 and matches, while 29.5 does not match 30.
constexpr double kFrameRateTolerance = 0.1;
constexpr double kSameDistance = 1e-6;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct KnownSubtype {
    platform::Guid guid;
    const char* name;
    VideoSourceCodec codec;
    int rank;
};

constexpr KnownSubtype kSubtypes[] = {
    {subtype::kMjpg, "mjpeg", VideoSourceCodec::Mjpeg, 0},
    {subtype::kH264, "h264", VideoSourceCodec::H264, 1},
    {subtype::kNv12, "nv12", VideoSourceCodec::Uncompressed, 2},
    {subtype::kYuy2, "yuy2", VideoSourceCodec::Uncompressed, 3},
    {subtype::kUyvy, "uyvy", VideoSourceCodec::Uncompressed, 4},
    {subtype::kRgb24, "rgb24", VideoSourceCodec::Uncompressed, 5},
};

// The result points into the constant table, so it stays valid; null means an unknown layout.
const KnownSubtype* findSubtype(const platform::Guid& guid)
{
    const auto* known = std::ranges::find(kSubtypes, guid, &KnownSubtype::guid);
    return known != std::end(kSubtypes) ? known : nullptr;
}

bool codecAgrees(const NativeFormatCandidate& candidate, const FormatRequest& request)
{
    // The codec of a request that is not explicit rules nothing out here.
    return !request.isExplicit || request.codec == VideoSourceCodec::Automatic || request.codec == candidate.codec;
}

double aspectRatioDistance(const CameraResolution& offered, const CameraResolution& wanted)
{
    // A zero side would divide by zero. Infinity sorts such a size behind the others instead.
    if (offered.width == 0 || offered.height == 0 || wanted.width == 0 || wanted.height == 0)
        return kInfinity;
    const auto ratio = [](const CameraResolution& size) {
        return static_cast<double>(size.width) / static_cast<double>(size.height);
    };
    return std::abs(ratio(offered) - ratio(wanted));
}

double frameRateDistance(platform::FrameRate rate, std::uint64_t wantedFps)
{
    // Infinity also fails the tolerance in frameRateMatches(), so a request for 0 fps matches no
    // format.
    return wantedFps == 0 || roundedFps(rate) == 0 ? kInfinity : std::abs(rate.fps() - static_cast<double>(wantedFps));
}

/// Any picture that is small enough comes before one that is too large.
struct AreaFit {
    // Compared first, so for 1920 x 1080 even 640 x 360 comes before 1920 x 1200, although the
    // latter is far nearer in area.
    bool larger;
    std::uint64_t distance;

    auto operator<=>(const AreaFit&) const = default;
};

AreaFit areaFit(const CameraResolution& offered, const CameraResolution& wanted)
{
    const std::uint64_t area = offered.width * offered.height;
    const std::uint64_t wantedArea = wanted.width * wanted.height;
    // Taking the smaller from the larger keeps the unsigned difference from wrapping.
    return {area > wantedArea, std::max(area, wantedArea) - std::min(area, wantedArea)};
}

/// Lets the next key decide when only rounding tells two distances apart.
struct RoughDistance {
    double value;

    bool operator==(RoughDistance other) const
    {
        // Equality is tested first because infinity minus infinity is NaN, which would fail the
        // tolerance and leave two unusable distances unequal.
        return value == other.value || std::abs(value - other.value) <= kSameDistance;
    }
    std::partial_ordering operator<=>(RoughDistance other) const
    {
        return *this == other ? std::partial_ordering::equivalent : value <=> other.value;
    }
};

/// The order under the exact and preferred policies: the first member that differs decides, and less is better.
struct Closeness {
    // Outranks size and rate: when MJPEG is explicitly requested at 1920 x 1080, MJPEG at 640 x
    // 480 comes before NV12 at 1920 x 1080.
    bool otherCodec;
    // Puts a format that meets size, rate and codec before every near miss of the same codec
    // group; the members below then order the near misses.
    bool mismatch;
    // Shape comes before rate: for 1920 x 1080 at 30, 1280 x 720 at 15 beats 1600 x 1200 at 30.
    RoughDistance aspect;
    RoughDistance frameRate;
    AreaFit area;
    int subtypeRank;
    // The camera's own order settles what is left.
    std::size_t typeIndex;

    auto operator<=>(const Closeness&) const = default;
};

Closeness closeness(const NativeFormatCandidate& candidate, const FormatRequest& request)
{
    return {
        .otherCodec = !codecAgrees(candidate, request),
        .mismatch = !candidate.matchesRequest(request),
        .aspect = {aspectRatioDistance(candidate.resolution(), request.resolution)},
        .frameRate = {frameRateDistance(candidate.type.rate, request.resolution.fps)},
        .area = areaFit(candidate.resolution(), request.resolution),
        .subtypeRank = candidate.subtypeRank,
        .typeIndex = candidate.typeIndex,
    };
}

/// The order under the startup-fallback policy, read like Closeness.
struct NativeFormatScore {
    // Here the rate comes first, ahead of shape and size. Rates within the tolerance count as 0,
    // so 29.97 and 30 tie for a request of 30.
    double fpsDistance;
    // Of two rates equally far off, the lower wins: for 30, 25 comes before 35.
    bool fpsAbove;
    double aspectDistance;
    AreaFit area;
    int codecRank;
    int subtypeRank;
    // Reached only when all the members above tie; 29.97 then comes before 30.
    double fps;
    std::size_t typeIndex;

    auto operator<=>(const NativeFormatScore&) const = default;
};

/// H.264, NV12, MJPEG, then the rest; asking for MJPEG swaps it with H.264.
int fallbackCodecRank(const NativeFormatCandidate& candidate, VideoSourceCodec requested)
{
    // Unlike in codecAgrees(), the requested codec counts here even if the request is not
    // explicit.
    const bool wantsMjpeg = requested == VideoSourceCodec::Mjpeg;
    if (candidate.codec == VideoSourceCodec::H264)
        return wantsMjpeg ? 2 : 0;
    if (candidate.codec == VideoSourceCodec::Mjpeg)
        return wantsMjpeg ? 0 : 2;
    // YUY2, UYVY and RGB24 bring their ranks 3 to 5 from the table. Those must stay above 2 to
    // fall in behind the ranks given here.
    return candidate.type.subtype == subtype::kNv12 ? 1 : candidate.subtypeRank;
}

NativeFormatScore scoreNativeFormatCandidate(const NativeFormatCandidate& candidate, const FormatRequest& request)
{
    const platform::FrameRate rate = candidate.type.rate;
    const bool rateMatches = frameRateMatches(request.resolution.fps, rate);
    return {
        .fpsDistance = rateMatches ? 0 : frameRateDistance(rate, request.resolution.fps),
        .fpsAbove = !rateMatches && rate.fps() > static_cast<double>(request.resolution.fps),
        .aspectDistance = aspectRatioDistance(candidate.resolution(), request.resolution),
        .area = areaFit(candidate.resolution(), request.resolution),
        .codecRank = fallbackCodecRank(candidate, request.codec),
        .subtypeRank = candidate.subtypeRank,
        .fps = rate.fps(),
        .typeIndex = candidate.typeIndex,
    };
}

bool nativeFormatCandidateLess(const NativeFormatCandidate& first, const NativeFormatCandidate& second,
                               const FormatRequest& request)
{
    if (request.policy == SourceFormatMatchPolicy::StartupFallback)
        return scoreNativeFormatCandidate(first, request) < scoreNativeFormatCandidate(second, request);
    return closeness(first, request) < closeness(second, request);
}

} // namespace

const char* subtypeCodecName(const platform::Guid& subtype)
{
    const KnownSubtype* known = findSubtype(subtype);
    // Never null, so callers can pass it straight to a %s.
    return known ? known->name : "unsupported";
}

int roundedFps(platform::FrameRate rate)
{
    // NaN, infinity and rates too large for int all fail the comparison and give 0, which from()
    // rejects. A rate below 0.5 rounds to 0 and is rejected too.
    return rate.fps() <= std::numeric_limits<int>::max() ? static_cast<int>(std::lround(rate.fps())) : 0;
}

bool frameRateMatches(std::uint64_t requestedFps, platform::FrameRate rate)
{
    return frameRateDistance(rate, requestedFps) <= kFrameRateTolerance;
}

std::optional<NativeFormatCandidate> NativeFormatCandidate::from(const platform::MediaType& type, std::size_t typeIndex)
{
    const KnownSubtype* known = findSubtype(type.subtype);
    // Qualified because the member roundedFps hides the function inside this struct.
    const int fps = rerovo_vuz::roundedFps(type.rate);
    // A size that no buffer could hold is a broken device's answer, whichever adapter passed it on: the frame
    // callback, the converters and the recording all count a frame's bytes in int.
    if (type.major != platform::kVideoMajorType || type.read.size.failed() || !known || fps == 0
        || !platform::fitsFrameArithmetic(type.subtype, type.size))
        return std::nullopt;
    return NativeFormatCandidate{type, typeIndex, fps, known->codec, known->rank};
}

CameraResolution NativeFormatCandidate::resolution() const
{
    return {type.size.width, type.size.height, static_cast<std::uint64_t>(roundedFps)};
}

bool NativeFormatCandidate::matchesRequest(const FormatRequest& request) const
{
    // Compares the exact rate, not the rounded one: 29.6 is listed as 30 but does not match a
    // request for 30.
    return type.size.width == request.resolution.width && type.size.height == request.resolution.height
        && frameRateMatches(request.resolution.fps, type.rate) && codecAgrees(*this, request);
}

bool NativeFormatCandidate::isConfirmedBy(const platform::MediaType& actual, const platform::Guid& subtype) const
{
    // The member roundedFps is the yardstick here, so a 29.97 candidate, rounded to 30, is
    // confirmed by a device that reads back either 29.97 or 30. The subtype is passed in because
    // the reader may deliver another one than the camera's own.
    return actual.size == type.size && actual.subtype == subtype && frameRateMatches(roundedFps, actual.rate);
}

bool demandsExactFormat(const FormatRequest& request)
{
    // An explicit request with any policy but these two counts as exact, including a policy that
    // is added later.
    return request.isExplicit && request.policy != SourceFormatMatchPolicy::Preferred
        && request.policy != SourceFormatMatchPolicy::StartupFallback;
}

void sortNativeFormatCandidates(std::vector<NativeFormatCandidate>& candidates, const FormatRequest& request)
{
    // For the default request, 1920 x 1080 at 29.97 in MJPEG comes first, then the same in NV12,
    // then 1280 x 720 at 30 for its equal shape, then 640 x 480 at 30.
    std::ranges::stable_sort(candidates, [&](const auto& first, const auto& second) {
        return nativeFormatCandidateLess(first, second, request);
    });
}

std::string describeNativeFormat(const platform::MediaType& type, std::size_t index)
{
    const KnownSubtype* known = findSubtype(type.subtype);
    // The attrs_hr codes show whether each attribute could be read, which the values alone do not.
    // The temporary GUID strings live until the call has returned, so their c_str() pointers hold.
    return formatText("{index=%zu,size=%ux%u,fps_ratio=%u/%u,fps=%.9g,nominal_fps=%d,codec=%s,subtype=%s,"
                      "subtype_guid=%s,major_guid=%s,attrs_hr={major=0x%x,size=0x%x,fps=0x%x,subtype=0x%x}}",
                      index, type.size.width, type.size.height, type.rate.numerator, type.rate.denominator,
                      type.rate.fps(), roundedFps(type.rate),
                      known ? videoSourceCodecName(known->codec) : "unsupported", subtypeCodecName(type.subtype),
                      guidToString(type.subtype).c_str(), guidToString(type.major).c_str(), type.read.major.code(),
                      type.read.size.code(), type.read.rate.code(), type.read.subtype.code());
}

} // namespace rerovo_vuz
