#pragma once

#include <rerovo_vuz/base/clock.h>
#include <rerovo_vuz/base/status.h>
#include <rerovo_vuz/platform/media_buffer.h>
#include <rerovo_vuz/platform/media_type.h>
#include <rerovo_vuz/platform/port.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The way from a list of cameras to their samples: list the devices, activate one as a source, create a reader on
// it, agree on a type, and request samples one by one. All texts are UTF-8.

namespace rerovo_vuz::platform {

/// The steps that callers tell apart when an operation of several steps fails.
enum class CaptureStep {
    // Acquiring the runtime
    KeepApartmentAlive,
    StartRuntime,
    // Listing the devices
    CreateDeviceQuery,
    SelectVideoDevices,
    EnumerateDevices,
    // Creating a reader
    CreateReaderOptions,
    SetReaderCallback,
    EnableHardwareTransforms,
    CreateReader,
    // Asking for NV12
    CreateOutputType,
    ConfigureOutputType,
    SetOutputType,
};

struct [[nodiscard]] CaptureResult {
    Status status;
    /// Means something only after a failure.
    CaptureStep step{};

    bool failed() const { return status.failed(); }
};

/// The answer to one request for a sample.
struct Sample {
    static constexpr std::uint32_t kErrorFlag = 1;

    Status status;
    std::uint32_t streamIndex = 0;
    std::uint32_t flags = 0;
    Ticks timestamp{};
    /// Null when there was no picture this time.
    std::shared_ptr<MediaBuffer> buffer;
};

class SampleCallback {
public:
    virtual ~SampleCallback() = default;

    /// On a thread of the adapter, once for each request and never inside it. It may destroy the reader.
    virtual void onReadSample(const Sample& sample) noexcept = 0;
};

/// Reads a source's first video stream. requestSample() may be called from the callback while another thread
/// flushes; everything else belongs to one thread at a time. Nothing here waits for a callback under way.
class SourceReader {
public:
    virtual ~SourceReader() = default;

    /// status::kNoMoreTypes after the last one.
    virtual Status nativeType(std::size_t index, MediaType& type) = 0;
    /// Whether two native types agree in every attribute, also those that MediaType leaves out.
    virtual bool sameType(const MediaType& first, const MediaType& second) = 0;

    /// Samples will come as the device sends them.
    virtual Status setNativeType(const MediaType& type) = 0;
    /// Samples will come decoded or converted, without padding.
    virtual CaptureResult setNv12Output(FrameSize size, FrameRate rate) = 0;
    virtual Status currentType(MediaType& type) = 0;

    virtual Status requestSample() = 0;
    /// Ends the reading for good. A callback may still arrive afterwards.
    virtual void flush() = 0;
};

/// An open camera. The device is closed when the destructor returns, whoever still holds the reader.
class MediaSource {
public:
    virtual ~MediaSource() = default;

    /// The reader keeps `callback` alive for as long as it may call it.
    virtual CaptureResult createReader(std::shared_ptr<SampleCallback> callback,
                                       std::shared_ptr<SourceReader>& reader) = 0;
    /// Sets one of the reader's native types on the device, and reads back what the device made of it.
    virtual Status pinType(const MediaType& type, MediaType& actual) = 0;
};

struct UsbIds {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
};

/// An entry of the device list. Listing leaves the device closed.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    /// Empty when it cannot be read.
    virtual std::optional<std::string> friendlyName() const = 0;
    /// Empty when it cannot be read. Throws when the system's text has no UTF-8 form.
    virtual std::optional<std::string> symbolicLink() const = 0;
    /// For systems whose links do not spell them out.
    virtual std::optional<UsbIds> usbIds() const { return std::nullopt; }

    virtual Status activate(std::unique_ptr<MediaSource>& source) = 0;
};

/// Keeps the system's capture machinery running. Any thread may destroy it.
class CaptureRuntime {
public:
    virtual ~CaptureRuntime() = default;
};

/// Any thread.
class VideoCapture {
public:
    using DeviceList = std::vector<std::unique_ptr<CaptureDevice>>;

    virtual ~VideoCapture() = default;

    /// `runtime` stays null on a system that has nothing to start.
    virtual CaptureResult acquireRuntime(std::unique_ptr<CaptureRuntime>& runtime) = 0;
    virtual CaptureResult listDevices(DeviceList& devices) = 0;
    /// The ids of a node of the system's device tree and of its ancestors, nearest first and at most `limit`.
    virtual std::vector<std::string> deviceAncestry(const std::string& instanceId, std::size_t limit) = 0;
};

Port<VideoCapture>& videoCapture();

} // namespace rerovo_vuz::platform
