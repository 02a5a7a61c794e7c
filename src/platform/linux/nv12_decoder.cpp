#include "platform/linux/nv12_decoder.h"

#include "base/logging.h"

#include <cstdlib>

namespace rerovo_vuz::platform {
namespace {

constexpr long long kWarningIntervalMs = 5000;

/// FFmpeg's decoders allocate each picture with its rows rounded up to this many bytes, and check that area.
constexpr int kWidestRowAlignment = 64;
/// Codecs code whole macroblocks, and a camera's H.264 stream may declare the rows that round its height up to them.
constexpr int kMacroblockSize = 16;

int roundedUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

std::nullptr_t dropPacket(const char* reason, std::size_t size)
{
    logThrottled("linux.capture.bad_packet", kWarningIntervalMs, LogLevel::Warning,
                 "[CameraStream] dropped a packet reason=%s bytes=%zu", reason, size);
    return nullptr;
}

} // namespace

Status Nv12Decoder::open(const MediaType& type, YuvCoding coding)
{
    const int width = static_cast<int>(type.size.width);
    const int height = static_cast<int>(type.size.height);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0)
        return status::kInvalidMediaType;
    m_output = {AV_PIX_FMT_NV12, width, height};

    if (type.subtype == subtype::kMjpg) {
        m_jpeg = std::make_unique<JpegNv12Decoder>();
        return status::kOk;
    }
    if (type.subtype == subtype::kH264) {
        m_h264.emplace(width, height);
        return openCodec(AV_CODEC_ID_H264);
    }

    m_input = {pixelLayoutOf(type.subtype), width, height, coding};
    m_inputStride = type.stride;
    if (m_input.layout == AV_PIX_FMT_NONE)
        return status::kCodecNotFound;
    return std::abs(type.stride) >= packedStride(type.subtype, width) ? status::kOk : status::kInvalidMediaType;
}

std::shared_ptr<PooledBuffer> Nv12Decoder::decode(std::shared_ptr<PooledBuffer> packet)
{
    const std::span<std::uint8_t> bytes = packet->bytes();
    if (m_jpeg)
        return decodeJpeg(bytes);
    if (m_codec)
        return decompress(bytes);
    if (m_input == m_output && m_inputStride == m_output.width)
        return packet;
    if (bytes.size() < PixelView::byteCount(m_input, m_inputStride))
        return dropPacket("incomplete", bytes.size());
    return toNv12(PixelView::of(bytes.data(), m_input, m_inputStride));
}

Status Nv12Decoder::openCodec(AVCodecID id)
{
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return status::kCodecNotFound;
    m_codec.reset(avcodec_alloc_context3(codec));
    m_packet.reset(av_packet_alloc());
    m_picture.reset(av_frame_alloc());
    if (!m_codec || !m_packet || !m_picture)
        return status::kOutOfMemory;

    // Many cameras put private data into every frame, and FFmpeg would remark on each.
    m_codec->log_level_offset = AV_LOG_TRACE;
    // A picture may declare any size, and FFmpeg's decoders would allocate it, up to gigabytes: a camera sends none
    // larger than its format.
    m_codec->max_pixels = std::int64_t{roundedUp(roundedUp(m_output.width, kMacroblockSize), kWidestRowAlignment)}
                        * roundedUp(m_output.height, kMacroblockSize);
    const int opened = m_h264 ? m_h264->openDecoder(*m_codec, *codec) : avcodec_open2(m_codec.get(), codec, nullptr);
    return opened < 0 ? status::kCodecNotFound : status::kOk;
}

std::shared_ptr<PooledBuffer> Nv12Decoder::decompress(std::span<std::uint8_t> packet)
{
    // An empty packet would tell the decoder that the stream is over.
    if (packet.empty())
        return nullptr;
    if (const char* refusal = m_h264 ? m_h264->admit(packet) : nullptr) {
        // Before the decoder, which would hold the thread for as many slices and units as a packet can carry, and
        // keep as many pictures as a stream asks.
        return dropPacket(refusal, packet.size());
    }
    // What the decoder is handed of it, padded as FFmpeg needs. A packet without a buffer of its own is copied by the
    // decoder, which writes to neither.
    const H264Bytes handed = m_h264 ? m_h264->forDecoder() : packet;
    m_packet->data = const_cast<std::uint8_t*>(handed.data());
    m_packet->size = static_cast<int>(handed.size());
    const bool taken = avcodec_send_packet(m_codec.get(), m_packet.get()) >= 0;
    std::shared_ptr<PooledBuffer> newest;
    while (taken && avcodec_receive_frame(m_codec.get(), m_picture.get()) >= 0)
        newest = toNv12(PixelView::of(*m_picture));
    // The decoder may use it again as soon as it is let go of.
    av_frame_unref(m_picture.get());
    if (!taken && !m_h264)
        return dropPacket("undecodable", packet.size());
    // Whether or not the decoder took the packet, it may have been refused a picture.
    if (const char* refusal = m_h264 ? m_h264->review(*m_codec) : nullptr) {
        // A decoder set up afresh lets go of the pictures that it delays. Should it fail to open, it refuses every
        // packet as undecodable.
        static_cast<void>(openCodec(AV_CODEC_ID_H264));
        return dropPacket(refusal, packet.size());
    }
    return taken ? newest : dropPacket("undecodable", packet.size());
}

std::shared_ptr<PooledBuffer> Nv12Decoder::decodeJpeg(std::span<const std::uint8_t> jpeg)
{
    // Before the decoder, which would allocate whatever size a picture declares: the refusals that need no guess at
    // what the picture costs. The decoder counts that as it goes.
    const JpegAdmission admission = admitJpeg(jpeg, m_output.width, m_output.height);
    if (!admission.admitted())
        return dropPacket(reasonName(admission.refusal), jpeg.size());
    auto frame = m_frames.take(PixelView::byteCount(m_output, m_output.width));
    const JpegDrop drop =
        m_jpeg->decode(jpeg, m_output.width, m_output.height, !admission.limitedRange, frame->bytes().data());
    return drop == JpegDrop::kNone ? frame : dropPacket(reasonName(drop), jpeg.size());
}

std::shared_ptr<PooledBuffer> Nv12Decoder::toNv12(const PixelView& picture)
{
    auto frame = m_frames.take(PixelView::byteCount(m_output, m_output.width));
    if (!m_converter.convert(picture, PixelView::of(frame->bytes().data(), m_output, m_output.width)))
        return dropPacket("unconvertible", frame->bytes().size());
    return frame;
}

} // namespace rerovo_vuz::platform
