#pragma once

#include "platform/linux/buffer_pool.h"
#include "platform/linux/ffmpeg.h"
#include "platform/linux/pixel_converter.h"
#include "platform/media_type.h"

#include <opencv2/core/mat.hpp>

namespace rerovo_vuz::simulation {

/// Turns pictures into what a USB camera would send for them. One thread at a time.
class PacketEncoder {
public:
    Status open(const platform::MediaType& type);

    /// `picture` is BGR in the type's size. Null when encoding fails.
    std::shared_ptr<platform::PooledBuffer> encode(const cv::Mat& picture, platform::BufferPool& pool);

private:
    Status openCodec(const char* name, AVPixelFormat layout, AVColorRange range);
    std::shared_ptr<platform::PooledBuffer> compress(const platform::PixelView& picture, platform::BufferPool& pool);
    std::shared_ptr<platform::PooledBuffer> pack(const platform::PixelView& picture, platform::BufferPool& pool);

    platform::MediaType m_type;
    platform::PixelConverter m_converter;
    platform::CodecContextPointer m_codec;
    platform::FramePointer m_frame;
    platform::PacketPointer m_packet;
    cv::Mat m_lastPicture;
    std::shared_ptr<platform::PooledBuffer> m_lastPacket;
};

} // namespace rerovo_vuz::simulation
