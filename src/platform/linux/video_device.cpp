/*
 * Puts a blocking VideoDevice behind the capture port and turns each request for a sample into one
 * call of the callback. A DeviceSource owns the SharedDevice and hands it to its readers. A
 * DeviceReader chooses the type and prepares the decoder, and its first requestSample() starts
 * streaming and the thread that runs a SamplePump. From there a sample goes from read() through
 * the decoder, if there is one, to the callback. The output has to be set before the first
 * request, because the pump takes the decoder with it.
 */
#include "platform/linux/video_device.h"

#include "platform/linux/nv12_decoder.h"
#include "platform/threads.h"

#include <condition_variable>
#include <system_error>

namespace rerovo_vuz::platform {
namespace {

/// A device shared by its source and its capture thread. The thread holds it only while it reads, never while it
/// delivers, so closing does not depend on what the callback is doing.
class SharedDevice {
public:
    explicit SharedDevice(std::unique_ptr<VideoDevice> device)
        : m_device(std::move(device))
    {
    }

    template <class Use>
    auto with(Use use)
    {
        using Result = std::invoke_result_t<Use, VideoDevice&>;
        // After close() the result is built from the status alone, so a read() then yields a
        // Packet with kVideoDeviceInvalidated and null bytes.
        const std::lock_guard lock(m_useMutex);
        return m_device ? use(*m_device) : Result{status::kVideoDeviceInvalidated};
    }

    void interrupt()
    {
        // Keeps close() from destroying the device in the middle of this call.
        const std::lock_guard lock(m_lifeMutex);
        if (m_device)
            m_device->interrupt();
    }

    void close()
    {
        // Ends a read() that waits with m_useMutex held; without it the next line would block
        // until a packet came.
        interrupt();
        // The pointer changes only under both mutexes, so holding either one is enough to use it.
        const std::scoped_lock lock(m_useMutex, m_lifeMutex);
        m_device.reset();
    }

    Status currentFormat(VideoDevice::Format& format)
    {
        return with([&](VideoDevice& device) { return device.currentFormat(format); });
    }

    Status currentType(MediaType& type)
    {
        VideoDevice::Format format;
        const Status status = currentFormat(format);
        // Written on failure too, so callers have to go by the status.
        type = format.type;
        return status;
    }

    Status setType(const MediaType& type)
    {
        return with([&](VideoDevice& device) { return device.setType(type); });
    }

private:
    /// Held for as long as a read waits, which is why interrupt() needs another.
    std::mutex m_useMutex;
    std::mutex m_lifeMutex;
    std::unique_ptr<VideoDevice> m_device;
};

/// The capture thread's work: one sample read, decoded and delivered for each request.
class SamplePump {
public:
    SamplePump(std::shared_ptr<SharedDevice> device, std::unique_ptr<Nv12Decoder> decoder,
               std::shared_ptr<SampleCallback> callback)
        : m_device(std::move(device))
        , m_decoder(std::move(decoder))
        , m_callback(std::move(callback))
    {
    }

    void run()
    {
        while (waitForRequest()) {
            const Sample sample = readSample();
            if (!beginDelivery())
                return;
            m_callback->onReadSample(sample);
        }
    }

    void request()
    {
        // A flag and not a count: two requests before the thread wakes give one sample. One made
        // inside the callback stays set and is served in the next round.
        const std::lock_guard lock(m_mutex);
        m_requested = true;
        m_changed.notify_one();
    }

    /// True when the thread is outside the callback, will stay so, and can therefore be joined.
    bool stop()
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_one();
        return !m_delivering;
    }

private:
    bool waitForRequest()
    {
        std::unique_lock lock(m_mutex);
        // The callback has returned by now. Clearing this under the lock lets stop() report that
        // the thread can be joined.
        m_delivering = false;
        m_changed.wait(lock, [&] { return m_requested || m_stopped; });
        m_requested = false;
        return !m_stopped;
    }

    bool beginDelivery()
    {
        // Shares its mutex with stop(), so one of them comes first: either the sample is dropped
        // here, or stop() learns that a delivery is under way.
        const std::lock_guard lock(m_mutex);
        m_delivering = !m_stopped;
        return m_delivering;
    }

    Sample readSample()
    try {
        // The device is free again once with() returns, so decoding does not hold up its other
        // users.
        VideoDevice::Packet packet = m_device->with([&](VideoDevice& device) { return device.read(m_packets); });
        if (packet.bytes && m_decoder)
            packet.bytes = m_decoder->decode(std::move(packet.bytes));
        return {.status = packet.status, .timestamp = packet.timestamp, .buffer = std::move(packet.bytes)};
    } catch (const std::bad_alloc&) {
        // Handed to the callback like any other sample, and the loop goes on. An exception that
        // left the thread's function would end the process.
        return {.status = status::kOutOfMemory};
    }

    const std::shared_ptr<SharedDevice> m_device;
    const std::unique_ptr<Nv12Decoder> m_decoder;
    const std::shared_ptr<SampleCallback> m_callback;
    BufferPool m_packets;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_requested = false;
    bool m_delivering = false;
    bool m_stopped = false;
};

class DeviceReader final : public SourceReader {
public:
    DeviceReader(std::shared_ptr<SharedDevice> device, std::shared_ptr<SampleCallback> callback)
        : m_device(std::move(device))
        , m_callback(std::move(callback))
    {
    }
    // Destroying a std::thread that is still joinable ends the process, so it is joined or
    // detached first.
    ~DeviceReader() override { flush(); }

    Status nativeType(std::size_t index, MediaType& type) override
    {
        // The device is asked once and its list kept. An empty list is asked for again at the next
        // call.
        if (m_types.empty()) {
            const Status listed = m_device->with([&](VideoDevice& device) { return device.listTypes(m_types); });
            if (listed.failed())
                return listed;
        }
        if (index >= m_types.size())
            return status::kNoMoreTypes;
        type = m_types[index];
        return status::kOk;
    }

    bool sameType(const MediaType& first, const MediaType& second) override { return first == second; }

    Status setNativeType(const MediaType& type) override
    {
        // The decoder was opened for the former format. Until setNv12Output() succeeds again,
        // currentType() reports the device's own type.
        m_decoder.reset();
        m_deliversNv12 = false;
        return m_device->setType(type);
    }

    CaptureResult setNv12Output(FrameSize size, FrameRate) override
    {
        return {openDecoder(size), CaptureStep::SetOutputType};
    }

    Status currentType(MediaType& type) override
    {
        const Status status = m_device->currentType(type);
        // The device knows only its wire format, so the decoded layout is put over it: a picture
        // 1280 wide gets a stride of 1280.
        if (m_deliversNv12) {
            type.subtype = subtype::kNv12;
            type.stride = static_cast<std::int32_t>(type.size.width);
        }
        return status;
    }

    Status requestSample() override
    {
        const std::lock_guard lock(m_mutex);
        // Nothing clears m_flushed, so a reader that was flushed once refuses requests for good.
        if (m_flushed)
            return status::kAborted;
        if (const Status status = m_pump ? status::kOk : startPump(); status.failed())
            return status;
        m_pump->request();
        return status::kOk;
    }

    void flush() override
    {
        std::unique_lock lock(m_mutex);
        // Only the first flush() goes on, and without a pump there is no thread to end. No pump
        // can start later, since requestSample() checks the flag under the same mutex.
        if (std::exchange(m_flushed, true) || !m_pump)
            return;
        lock.unlock();

        // Stopping comes before interrupting, so that the packet of the interrupted read is
        // dropped in beginDelivery() and not delivered.
        const bool joinable = m_pump->stop();
        m_device->interrupt();
        // A callback may be waiting for the very thread that stops it, or be that thread. It ends by itself.
        if (joinable)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    Status openDecoder(FrameSize size)
    {
        VideoDevice::Format format;
        if (const Status status = m_device->currentFormat(format); status.failed())
            return status;
        // The device may have settled on another size than the one asked for, and the decoder does
        // not scale to make up for it.
        if (format.type.size != size)
            return status::kInvalidMediaType;

        auto decoder = std::make_unique<Nv12Decoder>();
        if (const Status status = decoder->open(format.type, format.coding); status.failed())
            return status;
        // Kept only once it has opened, so a failure above leaves decoder and flag as they were.
        m_decoder = std::move(decoder);
        m_deliversNv12 = true;
        return status::kOk;
    }

    Status startPump()
    {
        if (const Status status = m_device->with(std::mem_fn(&VideoDevice::startStreaming)); status.failed())
            return status;
        auto pump = std::make_shared<SamplePump>(m_device, std::move(m_decoder), m_callback);
        try {
            // The lambda's own reference keeps the pump, and with it device and callback, alive
            // when flush() detaches the thread and the reader goes away.
            m_thread = threads()->start("capture", [pump] { pump->run(); });
        } catch (const std::system_error&) {
            return status::kOutOfMemory;
        }
        // Set only once the thread runs, so flush() never joins or detaches a thread that does not
        // exist.
        m_pump = std::move(pump);
        return status::kOk;
    }

    const std::shared_ptr<SharedDevice> m_device;
    const std::shared_ptr<SampleCallback> m_callback;
    std::vector<MediaType> m_types;
    /// Until the pump takes it.
    std::unique_ptr<Nv12Decoder> m_decoder;
    bool m_deliversNv12 = false;

    std::mutex m_mutex;
    bool m_flushed = false;
    std::shared_ptr<SamplePump> m_pump;
    std::thread m_thread;
};

class DeviceSource final : public MediaSource {
public:
    explicit DeviceSource(std::unique_ptr<VideoDevice> device)
        : m_device(std::make_shared<SharedDevice>(std::move(device)))
    {
    }
    // Readers may live longer; their calls to the device then give kVideoDeviceInvalidated.
    ~DeviceSource() override { m_device->close(); }

    CaptureResult createReader(std::shared_ptr<SampleCallback> callback, std::shared_ptr<SourceReader>& reader) override
    {
        reader = std::make_shared<DeviceReader>(m_device, std::move(callback));
        return {};
    }

    Status pinType(const MediaType& type, MediaType& actual) override
    {
        // Read back afterwards, because the device may settle on something else than `type`.
        const Status status = m_device->setType(type);
        return status.failed() ? status : m_device->currentType(actual);
    }

private:
    const std::shared_ptr<SharedDevice> m_device;
};

} // namespace

std::unique_ptr<MediaSource> makeMediaSource(std::unique_ptr<VideoDevice> device)
{
    return std::make_unique<DeviceSource>(std::move(device));
}

} // namespace rerovo_vuz::platform
