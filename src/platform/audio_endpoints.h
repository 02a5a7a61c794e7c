#pragma once

#include "base/status.h"
#include "platform/pcm.h"
#include "platform/port.h"

#include <optional>
#include <stop_token>
#include <string>

// The way from a list of microphones to their packets: list the endpoints or find one, activate a client on it, read
// its format, initialise and start it. An endpoint and its clients belong to the thread that got them, which is in an
// apartment. All texts are UTF-8.

namespace rerovo_vuz::status {

inline constexpr Status kAudioDeviceInvalidated{0x88890004};
inline constexpr Status kAudioFormatUnsupported{0x88890008};
inline constexpr Status kAudioDeviceInUse{0x8889000A};
inline constexpr Status kAudioEndpointCreateFailed{0x8889000F};

} // namespace rerovo_vuz::status

namespace rerovo_vuz::platform {

/// Hosts know an endpoint by its id behind this, on every platform.
inline constexpr std::string_view kInputIdPrefix = "windows-mmdevice:";

struct AudioPacket {
    /// In the client's format. May be null when the packet is silent.
    const void* data = nullptr;
    std::uint32_t frames = 0;
    /// Of the first frame, counted by the device.
    std::uint64_t position = 0;
    /// The device's own time stamp; zero when it has none.
    Ticks rawTime{};
    bool silent = false;
    bool discontinuity = false;
    bool timestampError = false;
};

/// Captures from an endpoint that other programs may be using too. The destructor stops it.
class AudioClient {
public:
    virtual ~AudioClient() = default;

    /// What the packets will hold.
    virtual Status mixFormat(PcmFormat& format) = 0;
    /// Asks for packets of about 10 ms, and for a buffer of 5 s.
    virtual Status initialize(std::uint32_t& bufferFrames) = 0;
    virtual Status start() = 0;

    /// Returns when there may be a packet, when the time is up, or on the `stop` that the endpoint was found with.
    /// None of these is a failure.
    virtual Status waitForPacket(std::chrono::milliseconds timeout) = 0;
    /// Does not wait: `packet` is left empty when there is none. Its data lasts until releasePacket().
    virtual Status nextPacket(std::optional<AudioPacket>& packet) = 0;
    virtual Status releasePacket(std::uint32_t frames) = 0;
};

struct AudioEndpointInfo {
    std::string id;
    /// With U+FFFD for whatever has no UTF-8 form.
    std::string displayName;
    /// The same for all functions of one physical device; empty when unknown.
    std::string containerId;
    /// Neither disabled nor unplugged.
    bool active = false;
};

class AudioEndpoint {
public:
    virtual ~AudioEndpoint() = default;

    virtual const AudioEndpointInfo& info() const = 0;
    virtual Status activate(std::unique_ptr<AudioClient>& client) = 0;
};

/// The system's microphones. Any thread.
class AudioEndpoints {
public:
    using List = std::vector<std::unique_ptr<AudioEndpoint>>;

    virtual ~AudioEndpoints() = default;

    /// Also those that are not active. Leaves out one whose id cannot be read or has no UTF-8 form.
    virtual Status list(List& endpoints) = 0;
    /// status::kElementNotFound when there is no such endpoint. The id in its info is the system's own answer, which
    /// may differ from `id`. After `stop`, neither this call nor the endpoint's clients wait for the system.
    virtual Status find(const std::string& id, std::stop_token stop, std::unique_ptr<AudioEndpoint>& endpoint) = 0;

    /// Empty unless exactly one camera has this id, and that one is a USB device.
    virtual std::string cameraContainerId(const std::string& cameraId) = 0;
    /// One word, for the log.
    virtual const char* backendName() const = 0;
};

Port<AudioEndpoints>& audioEndpoints();

} // namespace rerovo_vuz::platform
