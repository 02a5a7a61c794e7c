#pragma once

#include "platform/linux/buffer_pool.h"
#include "platform/linux/pixel_converter.h"
#include "platform/video_capture.h"

namespace rerovo_vuz::platform {

/// An open camera at the level of its driver: blocking calls, and packets as they come over the wire.
/// The destructor closes it. One thread at a time, except for interrupt().
class VideoDevice {
public:
    struct Format {
        MediaType type;
        YuvCoding coding;
    };

    struct Packet {
        Status status;
        /// Null for a frame that was damaged on the way, and after interrupt().
        std::shared_ptr<PooledBuffer> bytes;
        Ticks timestamp{};
    };

    virtual ~VideoDevice() = default;

    virtual Status listTypes(std::vector<MediaType>& types) = 0;
    /// The device may settle on something else.
    virtual Status setType(const MediaType& type) = 0;
    virtual Status currentFormat(Format& format) = 0;

    virtual Status startStreaming() = 0;
    /// Waits for the next packet.
    virtual Packet read(BufferPool& pool) = 0;
    /// Any thread. From now on read() does not wait.
    virtual void interrupt() = 0;
};

/// Puts a device behind the capture port, with a capture thread and decoding to NV12.
std::unique_ptr<MediaSource> makeMediaSource(std::unique_ptr<VideoDevice> device);

} // namespace rerovo_vuz::platform
