/*
 * Presents the server's microphones as audio endpoints and matches them to cameras by their USB
 * device. Listing or finding opens a connection, which the resulting endpoints and their clients
 * share and keep alive; since it serves one thread at a time, so must they. A client opens its
 * recording in initialize(), then alternates between waiting, taking a packet and releasing it.
 * Endpoints and cameras get their container id from the same walk up /sys, so equal ids mean one
 * device.
 */
#include "base/immortal.h"
#include "platform/linux/pulse_connection.h"

#include <filesystem>

namespace rerovo_vuz::platform {
namespace {

namespace fs = std::filesystem;

/// The folder in /sys of the USB device that `node` is a part of: a camera and its microphone have the same one.
std::string usbDeviceOf(const fs::path& node)
{
    std::error_code error;
    // Climbs from the real folder behind the links. From .../1-4/1-4:1.0/video4linux/video0 it
    // stops at 1-4, the first with an idVendor. A node that can't be resolved gives an empty path,
    // which skips the loop, and the root ends it.
    for (fs::path folder = fs::canonical(node, error); folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor", error))
            return folder;
    }
    return {};
}

class PulseClient final : public AudioClient {
public:
    PulseClient(std::shared_ptr<PulseConnection> connection, PulseSource source)
        : m_source(std::move(source))
        , m_recording(std::move(connection))
    {
    }

    Status mixFormat(PcmFormat& format) override
    {
        format = m_format;
        return status::kOk;
    }

    Status initialize(std::uint32_t& bufferFrames) override
    {
        const Status result = m_recording.open(m_source, m_format);
        if (result.succeeded())
            bufferFrames = m_recording.bufferFrames();
        return result;
    }

    Status start() override { return m_recording.start(); }

    Status waitForPacket(std::chrono::milliseconds timeout) override
    {
        const Status result = m_recording.wait(timeout);
        // A stop only cuts the wait short here; it is not passed on as an error.
        return result == status::kAborted ? status::kOk : result;
    }

    Status nextPacket(std::optional<AudioPacket>& packet) override
    {
        packet.reset();
        const Status result = m_recording.take(m_bytes);
        // Filled even when take() failed, so sound fetched before the error is not lost. The data
        // points into m_bytes and holds until the next call.
        if (const auto frames = static_cast<std::uint32_t>(m_bytes.size() / m_format.blockAlign); frames > 0)
            packet = {.data = m_bytes.data(), .frames = frames, .position = m_position};
        return result;
    }

    Status releasePacket(std::uint32_t frames) override
    {
        // The position moves only here: after a first packet of 480 frames is released, the next
        // one starts at 480.
        m_position += frames;
        return status::kOk;
    }

private:
    // Has to be declared before m_format, which is computed from it.
    const PulseSource m_source;
    /// Floats whatever the hardware gives, which is often 24-bit integers.
    const PcmFormat m_format = PcmFormat::floating(m_source.spec.rate, m_source.spec.channels);
    PulseRecording m_recording;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

class PulseEndpoint final : public AudioEndpoint {
public:
    PulseEndpoint(std::shared_ptr<PulseConnection> connection, PulseSource source)
        : m_connection(std::move(connection))
        , m_source(std::move(source))
        , m_info{m_source.name, m_source.description, containerId(), m_source.pluggedIn}
    {
    }

    const AudioEndpointInfo& info() const override { return m_info; }

    Status activate(std::unique_ptr<AudioClient>& client) override
    {
        client = std::make_unique<PulseClient>(m_connection, m_source);
        return status::kOk;
    }

private:
    std::string containerId() const
    {
        // Servers differ in whether they name the mount point.
        const std::string& path = m_source.sysfsPath;
        // Both /devices/... and /sys/devices/... lead to the same folder. A source without
        // hardware has no container.
        return path.empty() ? "" : usbDeviceOf(path.starts_with("/sys/") ? path : "/sys" + path);
    }

    const std::shared_ptr<PulseConnection> m_connection;
    // Has to be declared before m_info, whose initializer reads it directly and through
    // containerId().
    const PulseSource m_source;
    const AudioEndpointInfo m_info;
};

class PulseEndpoints final : public AudioEndpoints {
public:
    Status list(List& endpoints) override
    {
        const auto connection = std::make_shared<PulseConnection>();
        std::vector<PulseSource> sources;
        Status result = connection->connect();
        if (result.succeeded())
            result = connection->listSources(sources);
        // Runs after a failure too: sources that arrived before it are still added, next to the
        // failed status.
        for (PulseSource& source : sources)
            endpoints.push_back(std::make_unique<PulseEndpoint>(connection, std::move(source)));
        return result;
    }

    Status find(const std::string& id, std::stop_token stop, std::unique_ptr<AudioEndpoint>& endpoint) override
    {
        // The token stays with the connection, so a later stop also ends the waits of clients made
        // from this endpoint.
        const auto connection = std::make_shared<PulseConnection>(std::move(stop));
        PulseSource source;
        Status result = connection->connect();
        if (result.succeeded())
            result = connection->findSource(id, source);
        if (result.succeeded())
            endpoint = std::make_unique<PulseEndpoint>(connection, std::move(source));
        return result;
    }

    std::string cameraContainerId(const std::string& cameraId) override
    {
        std::error_code error;
        // Resolves links such as those in /dev/v4l/by-id to a node like /dev/video0, whose name is
        // then looked up in /sys. An id that leads to no node directly in /dev gives an empty
        // string.
        const fs::path node = fs::canonical(cameraId, error);
        return node.parent_path() == "/dev" ? usbDeviceOf("/sys/class/video4linux" / node.filename()) : "";
    }

    const char* backendName() const override { return "pulseaudio"; }
};

} // namespace

Port<AudioEndpoints>& audioEndpoints()
{
    static Immortal<Port<AudioEndpoints>> port(std::make_shared<PulseEndpoints>());
    return *port;
}

} // namespace rerovo_vuz::platform
