#pragma once

#include "base/status.h"
#include "platform/encoded_media.h"
#include "platform/port.h"

#include <functional>
#include <string>

namespace rerovo_vuz::platform {

/// A packed NV12 picture of the encoder's size. Repeated samples share their pixels, so nobody may write to them.
struct RawVideoSample {
    std::shared_ptr<const std::uint8_t> nv12;
    Ticks time{};
    Ticks duration{};
};

struct TransformEvent {
    enum Type { NeedInput, HaveOutput, DrainComplete };

    Type type = NeedInput;
    /// After a failure the type means nothing.
    Status status;
};

/// One open H.264 encoder, used by one thread at a time. It gives one access unit for each picture, in the same order
/// and with the same time. The destructor flushes it and shuts it down.
///
/// A software transform works inside processInput() and processOutput(). A hardware transform works by itself: it
/// takes one input for each NeedInput event and gives one output for each HaveOutput event.
class H264Transform {
public:
    using EventHandler = std::function<void(TransformEvent)>;

    virtual ~H264Transform() = default;

    /// Hardware only. `handler` gets every event in order, on any thread, and possibly after the destructor.
    virtual Status listen(EventHandler handler) = 0;

    virtual Status processInput(const RawVideoSample& sample) = 0;
    /// status::kNeedMoreInput when there is nothing to take. status::kStreamChange when the transform wanted another
    /// output format and has been given it; the output then comes with a later call.
    virtual Status processOutput(EncodedSample& sample) = 0;
    /// No more input will come: asks for everything that the transform still holds.
    virtual Status beginDrain() = 0;

    virtual Status outputFormat(H264Format& format) = 0;
};

enum class EncoderKind { Hardware, Software };

struct EncoderIdentity {
    std::string name;
    /// The class id in braces, where the platform has such a thing.
    std::string clsid;
    /// The graphics adapter of a hardware encoder.
    std::uint64_t adapterLuid = 0;
};

struct OpenedH264Transform {
    Status status;
    /// How many encoders the platform offered, whether or not one of them opened.
    std::uint32_t candidates = 0;
    EncoderIdentity identity;
    std::unique_ptr<H264Transform> transform;
};

/// The system's H.264 encoders. Any thread.
class H264Encoders {
public:
    virtual ~H264Encoders() = default;

    virtual Status countHardwareEncoders(std::uint32_t& count) = 0;
    /// Opens the first encoder of that kind that accepts the settings. status::kCodecNotFound when there is none.
    virtual OpenedH264Transform open(EncoderKind kind, const H264Settings& settings) = 0;
};

Port<H264Encoders>& h264Encoders();

} // namespace rerovo_vuz::platform
