#pragma once

#include "platform/guid.h"
#include "platform/linux/ffmpeg.h"

#include <array>
#include <memory>

struct SwsContext;

namespace rerovo_vuz::platform {

/// How YUV values stand for colours. The default is the library's own: limited-range BT.601.
struct YuvCoding {
    bool fullRange = false;
    bool bt709 = false;

    bool operator==(const YuvCoding&) const = default;
};

/// Pixels that belong to someone else.
struct PixelView {
    struct Format {
        AVPixelFormat layout = AV_PIX_FMT_NONE;
        int width = 0;
        int height = 0;
        YuvCoding coding;

        bool operator==(const Format&) const = default;
    };

    Format format;
    std::array<std::uint8_t*, 4> planes{};
    std::array<int, 4> strides{};

    static PixelView of(const AVFrame& frame);
    /// NV12 or a packed layout. A negative `stride` says that the bottom row comes first.
    static PixelView of(std::uint8_t* bytes, const Format& format, int stride);
    /// How many bytes that takes.
    static std::size_t byteCount(const Format& format, int stride);
};

/// AV_PIX_FMT_NONE for a compressed or unknown subtype.
AVPixelFormat pixelLayoutOf(const Guid& subtype);

/// Copies a picture into another layout, size and coding. One thread at a time.
class PixelConverter {
public:
    /// False when FFmpeg cannot do it.
    [[nodiscard]] bool convert(const PixelView& from, const PixelView& to);
    /// The same a band of rows at a time, from the top: `rows` rows from row `top` of a picture of `from`'s format,
    /// whose planes start at that band. The last band completes `to`. Each band must start on a row of every plane.
    [[nodiscard]] bool convertBand(const PixelView& from, int top, int rows, const PixelView& to);

private:
    struct Free {
        void operator()(SwsContext* context) const;
    };

    bool prepare(const PixelView::Format& from, const PixelView::Format& to);
    bool scale(const PixelView& from, const PixelView& to);
    bool scaleBand(const PixelView& from, int top, int rows, const PixelView& to);

    PixelView::Format m_from;
    PixelView::Format m_to;
    std::unique_ptr<SwsContext, Free> m_context;
    /// Stands in for a destination whose rows end too soon for FFmpeg's vector code.
    FramePointer m_roomyFrame;
};

} // namespace rerovo_vuz::platform
