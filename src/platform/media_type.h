#pragma once

#include <rerovo_vuz/base/status.h>
#include <rerovo_vuz/platform/guid.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

namespace rerovo_vuz::platform {

/// Media kinds and pixel layouts are GUIDs on every platform, because logs show them.
constexpr Guid mediaGuid(std::uint32_t code)
{
    return {code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr Guid mediaGuid(std::string_view fourcc)
{
    std::uint32_t code = 0;
    for (auto letter = fourcc.rbegin(); letter != fourcc.rend(); ++letter)
        code = code << 8 | static_cast<std::uint8_t>(*letter);
    return mediaGuid(code);
}

inline constexpr Guid kVideoMajorType = mediaGuid("vids");

namespace subtype {
inline constexpr Guid kMjpg = mediaGuid("MJPG");
inline constexpr Guid kH264 = mediaGuid("H264");
inline constexpr Guid kNv12 = mediaGuid("NV12");
inline constexpr Guid kYuy2 = mediaGuid("YUY2");
inline constexpr Guid kUyvy = mediaGuid("UYVY");
/// Blue, green, red in memory.
inline constexpr Guid kRgb24 = mediaGuid(20);
} // namespace subtype

/// The bytes in a row without padding; 0 for compressed and unknown layouts. In 64 bits, since a device may claim any
/// width.
constexpr std::int64_t packedRowBytes(const Guid& layout, std::int64_t width)
{
    if (layout == subtype::kRgb24)
        return 3 * width;
    if (layout == subtype::kYuy2 || layout == subtype::kUyvy)
        return 2 * width;
    return layout == subtype::kNv12 ? width : 0;
}

/// packedRowBytes() for a width that is known to fit, such as one that fitsFrameArithmetic() has passed.
constexpr int packedStride(const Guid& layout, int width)
{
    return static_cast<int>(packedRowBytes(layout, width));
}

struct FrameSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const FrameSize&) const = default;
};

/// The most bytes that a row or a frame may take: frames pass through buffers and images that count in int.
inline constexpr std::int64_t kMostFrameBytes = std::numeric_limits<std::int32_t>::max();

/// Whether every size computed from a device's answer fits: a row of the layout, the whole frame as it comes, and the
/// NV12 picture made from it.
constexpr bool fitsFrameArithmetic(const Guid& layout, FrameSize size)
{
    const std::int64_t width = size.width;
    const std::int64_t height = size.height;
    if (width > kMostFrameBytes || height > kMostFrameBytes)
        return false;
    // Neither factor exceeds 2^31, so no product below exceeds 2^63.
    const std::int64_t area = width * height;
    const std::int64_t rowBytes = packedRowBytes(layout, width);
    return rowBytes <= kMostFrameBytes && rowBytes * height <= kMostFrameBytes && area <= kMostFrameBytes / 3 * 2;
}

/// Frames per second, as a fraction.
struct FrameRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;

    constexpr double fps() const { return denominator == 0 ? 0 : static_cast<double>(numerator) / denominator; }
    bool operator==(const FrameRate&) const = default;
};

/// A format that a camera offers or delivers. An attribute that could not be read is zero.
struct MediaType {
    Guid major = kVideoMajorType;
    Guid subtype;
    FrameSize size;
    FrameRate rate;
    /// Bytes from one row to the next; negative when the bottom row comes first.
    std::int32_t stride = 0;

    /// How the reading of each attribute went.
    struct Statuses {
        Status major, size, rate, subtype;

        bool operator==(const Statuses&) const = default;
    } read;

    /// The adapter's own object for this type, if it needs one.
    std::shared_ptr<void> native;

    bool operator==(const MediaType&) const = default;
};

} // namespace rerovo_vuz::platform
