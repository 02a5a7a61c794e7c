/*
 * Runs one lane's capture on the calling thread: it opens the endpoint's client, then loops over
 * waiting for packets, turning them into floats and pushing them to the converter. Samples are
 * written straight into room lent by the converter, so a packet can go back to the device as soon
 * as it has been cut up. Failures travel upwards as a Status, and captureLane() alone reports them
 * to the session. The client is opened before the converter exists and released before the
 * converter is destroyed.
 */
#include "audio/lane_capture.h"

#include "audio/sample_conversion.h"
#include "base/console.h"
#include "base/text.h"

#include <algorithm>

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

// The limit given to each wait for a packet, so that the loop gets back to its stop conditions
// when the device is quiet.
constexpr auto kHeartbeatInterval = 100ms;
constexpr auto kFirstDataTimeout = 5s;

/// Cuts the packets of an open client into chunks for the converter.
class PacketPump {
public:
    PacketPump(ActiveLane lane, AudioClient& client, const RecordingAudioInputRecord& probed,
               AudioLaneConverter& converter)
        : m_lane(lane)
        , m_client(client)
        , m_format(probed.format)
        , m_channels(probed.captureChannels())
        , m_converter(converter)
    {
    }

    Status run(const std::stop_token& stop)
    {
        // For a lane that is no longer current, kAborted skips the loop and the device is not
        // started.
        Status result = m_lane.isCurrent() ? m_client.start() : status::kAborted;
        while (result.succeeded() && !stop.stop_requested() && !m_converter.hasFailed()) {
            result = m_client.waitForPacket(kHeartbeatInterval);
            // Called after each wait, before its result is looked at, so that the session also
            // hears from a lane that gets no data.
            m_lane.session.checkLaneHeartbeat(m_lane.index, hostNow(), kFirstDataTimeout);
            if (!m_lane.isCurrent())
                break;
            if (result.succeeded())
                result = readPackets(stop);
        }
        return result;
    }

private:
    // Takes packets until the client has none left, which counts as success and sends run() back
    // to waiting.
    Status readPackets(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            std::optional<AudioPacket> packet;
            if (const Status result = m_client.nextPacket(packet); result.failed() || !packet)
                return result;
            // The packet is released even if taking it failed, and only after its samples have
            // been copied out. When both steps fail, the first failure is the one returned.
            const Status taken = takePacket(*packet, hostNow());
            const Status released = m_client.releasePacket(packet->frames);
            if (taken.failed() || released.failed())
                return taken.failed() ? taken : released;
        }
        return status::kOk;
    }

    Status takePacket(const AudioPacket& packet, HostTime arrival)
    {
        if (packet.frames == 0 || (!packet.data && !packet.silent))
            return status::kFail;
        // The flag is exchanged only for a packet with a timestamp error, so the warning appears
        // once per pump, at the first such packet.
        if (packet.timestampError && !std::exchange(m_warned, true))
            writeConsoleError("[AudioCapture] WASAPI timestamp warning token=" + std::to_string(m_lane.token));

        // Not the device's time stamp, which many drivers get wrong.
        const HostTime start = arrival - durationOf(packet.frames);
        // If a chunk held 480 frames, a packet of 1056 frames at 48 kHz would become chunks of
        // 480, 480 and 96. The packet starts 22 ms before its arrival, and its chunks start 0, 10
        // and 20 ms after that.
        for (std::size_t offset = 0; offset < packet.frames; offset += AudioChunkRing::kFramesPerChunk) {
            const std::span<float> room = m_converter.nextSamples();
            if (room.empty())
                return status::kOutOfMemory;
            const std::span<float> samples = room.first(std::min(room.size(), (packet.frames - offset) * m_channels));
            if (!fill(samples, packet, offset))
                return status::kFail;

            // Only the position moves on with the offset. The arrival, the raw time and both flags
            // are those of the whole packet, repeated on each of its chunks.
            const AudioTimingInfo timing{.position = static_cast<std::int64_t>(packet.position + offset),
                                         .arrival = arrival,
                                         .discontinuity = packet.discontinuity,
                                         .timestampError = packet.timestampError,
                                         .rawHost = packet.rawTime};
            m_converter.push({start + durationOf(offset), samples, m_format.sampleRate, m_channels, timing});
        }
        return status::kOk;
    }

    bool fill(std::span<float> samples, const AudioPacket& packet, std::size_t firstFrame) const
    {
        // A silent packet may come without data, so its pointer is not touched. Zeros are still
        // pushed, which keeps the timeline running without a gap.
        if (packet.silent) {
            std::ranges::fill(samples, 0.0f);
            return true;
        }
        // blockAlign spans all the device's channels, though at most two are read. With six 32-bit
        // channels it is 24, so frame 10 begins at byte 240 and 8 bytes of it are used.
        const auto* frames = static_cast<const std::byte*>(packet.data) + firstFrame * m_format.blockAlign;
        return convertToFloat(frames, m_format, m_channels, samples);
    }

    HostTime durationOf(std::size_t frames) const
    {
        return durationOfFrames<HostTime>(static_cast<std::int64_t>(frames), m_format.sampleRate);
    }

    const ActiveLane m_lane;
    AudioClient& m_client;
    const PcmFormat m_format;
    const std::uint32_t m_channels;
    AudioLaneConverter& m_converter;
    bool m_warned = false;
};

// The lane was set up for the probed format, so an endpoint whose mix format has changed since is
// refused before the client is initialised.
Status openClient(AudioEndpoint& endpoint, const PcmFormat& probed, std::unique_ptr<AudioClient>& client,
                  std::uint32_t& bufferFrames)
{
    if (const Status result = endpoint.activate(client); result.failed())
        return result;
    PcmFormat format;
    if (const Status result = client->mixFormat(format); result.failed())
        return result;
    return format == probed ? client->initialize(bufferFrames) : status::kAudioFormatUnsupported;
}

} // namespace

void captureLane(ActiveLane lane, AudioEndpoint& endpoint, const RecordingAudioInputRecord& probed,
                 const std::stop_token& stop)
{
    std::unique_ptr<AudioClient> client;
    std::uint32_t bufferFrames = 0;
    if (const Status result = openClient(endpoint, probed.format, client, bufferFrames); result.failed())
        return lane.fail(audioCaptureErrorCode(result));

    AudioLaneConverter converter(lane, probed.captureChannels());
    writeConsoleError(
        formatText("[AudioCapture] backend=%s rate=%u channels=%u buffer_frames=%u timestamp=system-minus-packet",
                   audioEndpoints()->backendName(), probed.format.sampleRate, probed.format.channels, bufferFrames));

    const Status result = PacketPump(lane, *client, probed, converter).run(stop);
    // Before the converter is waited for, which may be the very thing that is stuck.
    client.reset();
    // A stop, a lane that is no longer current or a failed converter can end the loop with a
    // successful result. Nothing is reported here then; the converter's thread reports its own
    // failure.
    if (result.failed())
        lane.fail(audioCaptureErrorCode(result));
}

} // namespace rerovo_vuz::recording
