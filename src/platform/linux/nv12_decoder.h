#pragma once

#include "platform/linux/buffer_pool.h"
#include "platform/linux/ffmpeg.h"
#include "platform/linux/h264_packet_screen.h"
#include "platform/linux/jpeg_admission.h"
#include "platform/linux/jpeg_nv12_decoder.h"
#include "platform/linux/pixel_converter.h"
#include "platform/media_type.h"

#include <optional>

namespace rerovo_vuz::platform {

/// Turns what a camera sends into limited-range BT.601 NV12 without padding. One thread at a time.
class Nv12Decoder {
public:
    /// `coding` is that of an uncompressed type; compressed ones state their own.
    Status open(const MediaType& type, YuvCoding coding);

    /// Null when the packet is damaged or completes no picture. A packet that is right already comes back as it is.
    std::shared_ptr<PooledBuffer> decode(std::shared_ptr<PooledBuffer> packet);

private:
    Status openCodec(AVCodecID id);
    std::shared_ptr<PooledBuffer> decompress(std::span<std::uint8_t> packet);
    std::shared_ptr<PooledBuffer> decodeJpeg(std::span<const std::uint8_t> jpeg);
    std::shared_ptr<PooledBuffer> toNv12(const PixelView& picture);

    PixelView::Format m_input;
    int m_inputStride = 0;
    PixelView::Format m_output;
    CodecContextPointer m_codec;
    PacketPointer m_packet;
    FramePointer m_picture;
    PixelConverter m_converter;
    /// For MJPEG, in place of a codec.
    std::unique_ptr<JpegNv12Decoder> m_jpeg;
    /// For H.264.
    std::optional<H264PacketScreen> m_h264;
    BufferPool m_frames;
};

} // namespace rerovo_vuz::platform
