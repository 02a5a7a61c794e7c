/*
 * Encodes BGR pictures as packets of one media type. open() chooses the way: MJPG and H.264 get an
 * FFmpeg encoder, while other types need just a known pixel layout. encode() then copies the
 * picture into a pooled buffer and sends it through compress() if there is an encoder, or else
 * through pack(). The last packet is kept and handed out again while the picture stays the same,
 * so a still scene costs next to nothing.
 */
#include "platform/simulated/packet_encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>

namespace rerovo_vuz::simulation {
namespace {

using platform::PixelView;

constexpr int kJpegQuantizer = 3;

} // namespace

Status PacketEncoder::open(const platform::MediaType& type)
{
    m_type = type;
    if (type.subtype == platform::subtype::kMjpg)
        return openCodec("mjpeg", AV_PIX_FMT_YUV422P, AVCOL_RANGE_JPEG);
    if (type.subtype == platform::subtype::kH264)
        return openCodec("libx264", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG);
    return platform::pixelLayoutOf(type.subtype) != AV_PIX_FMT_NONE ? status::kOk : status::kInvalidMediaType;
}

std::shared_ptr<platform::PooledBuffer> PacketEncoder::encode(const cv::Mat& picture, platform::BufferPool& pool)
{
    // Only H.264 packets depend on those before them.
    if (picture.data != m_lastPicture.data || m_type.subtype == platform::subtype::kH264) {
        // FFmpeg reads a little past the end of a picture, which a pooled buffer allows.
        const auto bgr = pool.copy({picture.datastart, picture.dataend});
        const auto view = PixelView::of(bgr->bytes().data(), {AV_PIX_FMT_BGR24, picture.cols, picture.rows},
                                        static_cast<int>(picture.step));
        m_lastPacket = m_codec ? compress(view, pool) : pack(view, pool);
        // Holds a reference to the pixels, not just their address. Otherwise their memory could be
        // freed and reused for a new picture, which the comparison above would take for the old
        // one.
        m_lastPicture = picture;
    }
    return m_lastPacket;
}

Status PacketEncoder::openCodec(const char* name, AVPixelFormat layout, AVColorRange range)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
        return status::kCodecNotFound;
    m_codec.reset(avcodec_alloc_context3(codec));
    m_frame.reset(av_frame_alloc());
    m_packet.reset(av_packet_alloc());
    if (!m_codec || !m_frame || !m_packet)
        return status::kOutOfMemory;

    // av_frame_get_buffer() sizes the planes from the frame's width, height and format, so these
    // are set before it runs, and equal to the encoder's.
    m_frame->width = m_codec->width = static_cast<int>(m_type.size.width);
    m_frame->height = m_codec->height = static_cast<int>(m_type.size.height);
    m_frame->format = m_codec->pix_fmt = layout;
    m_frame->color_range = m_codec->color_range = range;
    m_frame->pts = 0;
    // The inverse of the frame rate: 30/1 becomes 1/30 s, so raising the pts by one moves on by
    // one frame.
    m_codec->time_base = {static_cast<int>(m_type.rate.denominator), static_cast<int>(m_type.rate.numerator)};
    // The offset is added to the level of each message, and higher levels matter less: an error,
    // 16, counts as 72 and stays out of ordinary logs.
    m_codec->log_level_offset = AV_LOG_TRACE;
    if (codec->id == AV_CODEC_ID_MJPEG) {
        m_codec->flags |= AV_CODEC_FLAG_QSCALE;
        m_frame->quality = kJpegQuantizer * FF_QP2LAMBDA;
    } else {
        // One packet out for each picture in, as from a camera.
        av_opt_set(m_codec->priv_data, "preset", "ultrafast", 0);
        // compress() asks for one packet right after each picture. An encoder that held pictures
        // back would have none ready, and compress() would return null.
        av_opt_set(m_codec->priv_data, "tune", "zerolatency", 0);
        m_codec->thread_count = 1;
    }
    const bool ready = avcodec_open2(m_codec.get(), codec, nullptr) >= 0 && av_frame_get_buffer(m_frame.get(), 0) >= 0;
    return ready ? status::kOk : status::kInvalidMediaType;
}

std::shared_ptr<platform::PooledBuffer> PacketEncoder::compress(const PixelView& picture, platform::BufferPool& pool)
{
    ++m_frame->pts;
    // The encoder may still refer to the frame's buffer from the previous picture; this gives the
    // frame a buffer of its own before the conversion overwrites it.
    if (av_frame_make_writable(m_frame.get()) < 0 || !m_converter.convert(picture, PixelView::of(*m_frame))
        || avcodec_send_frame(m_codec.get(), m_frame.get()) < 0
        || avcodec_receive_packet(m_codec.get(), m_packet.get()) < 0)
        return nullptr;
    // Copied, because the next receive releases the data of m_packet.
    return pool.copy({m_packet->data, static_cast<std::size_t>(m_packet->size)});
}

std::shared_ptr<platform::PooledBuffer> PacketEncoder::pack(const PixelView& picture, platform::BufferPool& pool)
{
    const PixelView::Format format{platform::pixelLayoutOf(m_type.subtype), picture.format.width,
                                   picture.format.height};
    auto packet = pool.take(PixelView::byteCount(format, m_type.stride));
    // Bytes that the conversion does not touch, such as padding at the end of rows, would
    // otherwise depend on what the buffer held before.
    std::ranges::fill(packet->bytes(), 0);
    return m_converter.convert(picture, PixelView::of(packet->bytes().data(), format, m_type.stride)) ? packet
                                                                                                      : nullptr;
}

} // namespace rerovo_vuz::simulation
