/*
 * Wraps FFmpeg's software scaler so that pictures can change layout, size, range and colour
 * matrix, whole or band by band. Views only borrow pixels: they pair plane pointers and strides
 * with a format, and that format decides which scaler setup is needed. The converter keeps one
 * setup and one spare frame, and rebuilds both when either format changes. Output goes straight to
 * the destination when its width suits the scaler's blocks, and otherwise through the spare frame,
 * followed by a plain copy. That shared state is why bands of one picture must not be mixed with
 * another conversion.
 */
#include "platform/linux/pixel_converter.h"

#include "platform/media_type.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdlib>

namespace rerovo_vuz::platform {
namespace {

/// FFmpeg writes rows in blocks of up to this many pixels, also past their end.
constexpr int kWidestBlock = 32;
/// 1.0 in the scaler's fixed point.
constexpr int kUnity = 1 << 16;

/// The JPEG layouts are the plain ones with the range built in, and the scaler complains about them.
AVPixelFormat withoutRange(AVPixelFormat layout)
{
    switch (layout) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    default:
        return layout;
    }
}

// Whatever is not marked BT.709 gets the BT.601 matrix, including frames that name no colour
// space.
const int* coefficients(YuvCoding coding)
{
    return sws_getCoefficients(coding.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
}

// The extent comes from `to` alone, so `from` must have the same layout and at least that size.
// Strides may differ, as rows are copied one at a time.
void copyPixels(const PixelView& from, const PixelView& to)
{
    av_image_copy2(to.planes.data(), to.strides.data(), from.planes.data(), from.strides.data(), to.format.layout,
                   to.format.width, to.format.height);
}

} // namespace

// The view holds no reference to the frame, so it is good only while the frame keeps its buffers.
PixelView PixelView::of(const AVFrame& frame)
{
    const YuvCoding coding{frame.color_range == AVCOL_RANGE_JPEG, frame.colorspace == AVCOL_SPC_BT709};
    PixelView view{{withoutRange(static_cast<AVPixelFormat>(frame.format)), frame.width, frame.height, coding}};
    std::copy_n(frame.data, view.planes.size(), view.planes.begin());
    std::copy_n(frame.linesize, view.strides.size(), view.strides.begin());
    return view;
}

PixelView PixelView::of(std::uint8_t* bytes, const Format& format, int stride)
{
    const std::ptrdiff_t rowStep = std::abs(stride);
    if (format.layout == AV_PIX_FMT_NV12)
        return {format, {bytes, bytes + rowStep * format.height}, {stride, stride}};
    // With a stride of -1920 and 4 rows, the plane starts at byte 5760, the top row, and each step
    // goes back 1920 bytes.
    return {format, {stride < 0 ? bytes + rowStep * (format.height - 1) : bytes}, {stride}};
}

std::size_t PixelView::byteCount(const Format& format, int stride)
{
    // NV12 of 1080 rows adds 540 rows of interleaved chroma, 1620 strides in all; an odd height of
    // 5 adds 3.
    const int chromaRows = format.layout == AV_PIX_FMT_NV12 ? (format.height + 1) / 2 : 0;
    return static_cast<std::size_t>(std::abs(stride)) * (format.height + chromaRows);
}

AVPixelFormat pixelLayoutOf(const Guid& layout)
{
    if (layout == subtype::kNv12)
        return AV_PIX_FMT_NV12;
    if (layout == subtype::kYuy2)
        return AV_PIX_FMT_YUYV422;
    if (layout == subtype::kUyvy)
        return AV_PIX_FMT_UYVY422;
    return layout == subtype::kRgb24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_NONE;
}

void PixelConverter::Free::operator()(SwsContext* context) const
{
    sws_freeContext(context);
}

bool PixelConverter::convert(const PixelView& from, const PixelView& to)
{
    // Equality covers size and coding too, so only strides can differ here.
    if (from.format == to.format) {
        copyPixels(from, to);
        return true;
    }
    if (!prepare(from.format, to.format))
        return false;
    if (to.format.width % kWidestBlock == 0)
        return scale(from, to);

    // A width of 1000 ends 8 pixels into a block, so a full block would write 24 pixels past the
    // row.
    const PixelView roomy = PixelView::of(*m_roomyFrame);
    if (!scale(from, roomy))
        return false;
    copyPixels(roomy, to);
    return true;
}

bool PixelConverter::convertBand(const PixelView& from, int top, int rows, const PixelView& to)
{
    if (!prepare(from.format, to.format))
        return false;
    if (to.format.width % kWidestBlock == 0)
        return scaleBand(from, top, rows, to);

    const PixelView roomy = PixelView::of(*m_roomyFrame);
    if (!scaleBand(from, top, rows, roomy))
        return false;
    // Until the last band, finished rows gather in the spare frame and `to` stays untouched.
    if (top + rows == from.format.height)
        copyPixels(roomy, to);
    return true;
}

bool PixelConverter::prepare(const PixelView::Format& from, const PixelView::Format& to)
{
    if (m_context && from == m_from && to == m_to)
        return true;
    // Dropped first, so that a failure below cannot leave an old context that the check above
    // would accept beside a new frame.
    m_context.reset();

    std::unique_ptr<SwsContext, Free> context(sws_alloc_context());
    m_roomyFrame.reset(av_frame_alloc());
    if (!context || !m_roomyFrame)
        return false;
    m_roomyFrame->format = to.layout;
    m_roomyFrame->width = to.width;
    m_roomyFrame->height = to.height;

    // The ranges must be known before the scaler picks its routine, or it picks one that ignores them.
    const std::pair<const char*, int> options[] = {
        {"srcw", from.width},        {"srch", from.height},
        {"src_format", from.layout}, {"src_range", from.coding.fullRange},
        {"dstw", to.width},          {"dsth", to.height},
        {"dst_format", to.layout},   {"dst_range", to.coding.fullRange},
        {"sws_flags", SWS_AREA},
    };
    for (const auto& [name, value] : options)
        av_opt_set_int(context.get(), name, value, 0);
    if (av_frame_get_buffer(m_roomyFrame.get(), 0) < 0 || sws_init_context(context.get(), nullptr, nullptr) < 0)
        return false;
    sws_setColorspaceDetails(context.get(), coefficients(from.coding), from.coding.fullRange, coefficients(to.coding),
                             to.coding.fullRange, 0, kUnity, kUnity);

    m_context = std::move(context);
    m_from = from;
    m_to = to;
    return true;
}

bool PixelConverter::scaleBand(const PixelView& from, int top, int rows, const PixelView& to)
{
    // The scaler gives the rows that the band completes, which may be none yet.
    return sws_scale(m_context.get(), from.planes.data(), from.strides.data(), top, rows, to.planes.data(),
                     to.strides.data())
        >= 0;
}

bool PixelConverter::scale(const PixelView& from, const PixelView& to)
{
    // Unlike a band, a whole picture must yield rows, so zero counts as failure.
    return sws_scale(m_context.get(), from.planes.data(), from.strides.data(), 0, from.format.height, to.planes.data(),
                     to.strides.data())
         > 0;
}

} // namespace rerovo_vuz::platform
