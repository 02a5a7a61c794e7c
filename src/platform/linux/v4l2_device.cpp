#include "platform/linux/v4l2_device.h"

#include "platform/linux/interruptible_poll.h"
#include "platform/linux/v4l2_formats.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

namespace rerovo_vuz::platform::v4l2 {
namespace {

/// Enough to ride out a hiccup of the capture thread, and few enough that a slow one sees no stale pictures.
constexpr std::uint32_t kDriverBuffers = 4;

/// One of the driver's buffers in our address space.
class Mapping {
public:
    Mapping(int descriptor, const v4l2_buffer& buffer)
        : m_address(mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, descriptor, buffer.m.offset))
        , m_length(buffer.length)
    {
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
        if (*this)
            munmap(m_address, m_length);
    }

    explicit operator bool() const { return m_address != MAP_FAILED; }

    std::span<const std::uint8_t> first(std::size_t count) const
    {
        return {static_cast<const std::uint8_t*>(m_address), std::min(count, m_length)};
    }

private:
    void* m_address;
    std::size_t m_length;
};

v4l2_buffer driverBuffer(std::uint32_t index = 0)
{
    return {.index = index, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
}

class Device final : public VideoDevice {
public:
    ~Device() override
    {
        // Closing would do this too, unless a forked child has kept the descriptor or a mapping.
        if (!m_mappings.empty()) {
            static_cast<void>(setStreaming(VIDIOC_STREAMOFF));
            m_mappings.clear();
            std::uint32_t none = 0;
            static_cast<void>(requestBuffers(none));
        }
    }

    Status open(const std::string& path)
    {
        if (!m_poll)
            return status::kOutOfMemory;
        m_node = FileDescriptor(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!m_node)
            return statusFromErrno(errno);

        v4l2_capability about{};
        if (const Status status = call(VIDIOC_QUERYCAP, about); status.failed())
            return status;
        constexpr std::uint32_t kNeeded = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        return (about.device_caps & kNeeded) == kNeeded ? status::kOk : status::kNotSupported;
    }

    Status listTypes(std::vector<MediaType>& types) override { return v4l2::listTypes(driver(), types); }
    Status setType(const MediaType& type) override { return v4l2::setType(driver(), type); }
    Status currentFormat(Format& format) override { return v4l2::currentFormat(driver(), format); }

    Status startStreaming() override
    {
        std::uint32_t count = kDriverBuffers;
        Status status = requestBuffers(count);
        for (std::uint32_t index = 0; index < count && status.succeeded(); ++index)
            status = mapAndQueue(index);
        return status.failed() ? status : setStreaming(VIDIOC_STREAMON);
    }

    Packet read(BufferPool& pool) override
    {
        const short events = m_poll.wait(m_node.get());
        if (events == 0)
            return {};

        v4l2_buffer buffer = driverBuffer();
        const int error = control(m_node.get(), VIDIOC_DQBUF, &buffer);
        if (error == 0)
            return takeAndRequeue(buffer, pool);
        // An error without a frame never clears, and an empty answer would be asked for again and again.
        if (error == EAGAIN)
            return {(events & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? status::kVideoDeviceInvalidated : status::kOk};
        return {statusFromErrno(error)};
    }

    void interrupt() override { m_poll.interrupt(); }

private:
    DriverCall driver() const
    {
        return [descriptor = m_node.get()](unsigned long request, void* argument) {
            return control(descriptor, request, argument);
        };
    }

    template <class Argument>
    Status call(unsigned long request, Argument& argument) const
    {
        const int error = control(m_node.get(), request, &argument);
        // Here "no space" means that other cameras have taken the USB bandwidth.
        if (error == ENOSPC)
            return status::kStreamingStartFailed;
        return error == 0 ? status::kOk : statusFromErrno(error);
    }

    Status setStreaming(unsigned long request) const
    {
        int queue = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return call(request, queue);
    }

    /// The driver has the last word on `count`.
    Status requestBuffers(std::uint32_t& count) const
    {
        v4l2_requestbuffers request{.count = count, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE, .memory = V4L2_MEMORY_MMAP};
        const Status status = call(VIDIOC_REQBUFS, request);
        count = request.count;
        return status;
    }

    Status mapAndQueue(std::uint32_t index)
    {
        v4l2_buffer buffer = driverBuffer(index);
        if (const Status status = call(VIDIOC_QUERYBUF, buffer); status.failed())
            return status;
        if (!m_mappings.emplace_back(m_node.get(), buffer))
            return statusFromErrno(errno);
        return call(VIDIOC_QBUF, buffer);
    }

    /// The bytes are copied, because the workers keep a frame for longer than the driver can spare its buffer.
    Packet takeAndRequeue(v4l2_buffer& buffer, BufferPool& pool)
    {
        Packet packet{.timestamp = std::chrono::seconds(buffer.timestamp.tv_sec)
                                 + std::chrono::microseconds(buffer.timestamp.tv_usec)};
        if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0)
            packet.bytes = pool.copy(m_mappings[buffer.index].first(buffer.bytesused));
        packet.status = call(VIDIOC_QBUF, buffer);
        return packet;
    }

    InterruptiblePoll m_poll;
    FileDescriptor m_node;
    std::deque<Mapping> m_mappings;
};

} // namespace

Status openDevice(const std::string& path, std::unique_ptr<VideoDevice>& device)
{
    auto opened = std::make_unique<Device>();
    const Status status = opened->open(path);
    if (status.succeeded())
        device = std::move(opened);
    return status;
}

} // namespace rerovo_vuz::platform::v4l2
