/*
 * Describes an audio endpoint by its identity, its mix format and a code for whether it can be
 * used, and turns the status of a failed capture into a code. Both ways share one table of
 * refusals and differ in the code for everything else.
 */
#include "audio/input_probe.h"

#include <algorithm>

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

struct NamedFailure {
    Status status;
    const char* code;
};

/// An endpoint that is there, but refuses us.
constexpr NamedFailure kRefusals[] = {
    {status::kAccessDenied, "permission_denied"},
    {status::kAudioDeviceInUse, "device_busy"},
    {status::kAudioFormatUnsupported, "unsupported_format"},
};
constexpr Status kDisconnections[] = {status::kAudioDeviceInvalidated, status::kAudioEndpointCreateFailed,
                                      status::kElementNotFound};

const char* refusalCode(Status status, const char* otherwise)
{
    const auto* found = std::ranges::find(kRefusals, status, &NamedFailure::status);
    return found == std::end(kRefusals) ? otherwise : found->code;
}

// An empty name means that the format cannot be used, as with 24-bit integers or 64-bit floats.
const char* sampleFormatName(const PcmFormat& format)
{
    if (format.encoding == SampleEncoding::Float)
        return format.bitsPerSample == 32 ? "pcm_f32" : "";
    if (format.encoding != SampleEncoding::Integer)
        return "";
    switch (format.bitsPerSample) {
    case 8:
        return "pcm_u8";
    case 16:
        return "pcm_s16";
    case 32:
        return "pcm_s32";
    default:
        return "";
    }
}

void probeAudioInputFormat(AudioEndpoint& endpoint, RecordingAudioInputRecord& record)
{
    std::unique_ptr<AudioClient> client;
    PcmFormat format;
    Status result = endpoint.activate(client);
    if (result.succeeded())
        result = client->mixFormat(format);
    if (result.failed()) {
        record.availabilityCode = refusalCode(result, "device_unavailable");
        return;
    }

    const bool hasKnownLayout = format.channels >= 1 && format.channels <= 8 && format.channels != 7;
    // Stored even if the checks below fail, so the inventory can still show the format of an input
    // that it calls unsupported.
    record.format = format;
    record.sampleFormat = sampleFormatName(format);
    // The samples must be packed without padding: 16 bits in 2 channels need a blockAlign of 4.
    record.available = format.sampleRate > 0 && hasKnownLayout && !record.sampleFormat.empty()
                    && format.blockAlign == format.bitsPerSample * format.channels / 8;
    record.availabilityCode = record.available ? "available" : "unsupported_format";
}

} // namespace

RecordingAudioInputRecord describeAudioInput(AudioEndpoint& endpoint)
{
    const AudioEndpointInfo& info = endpoint.info();
    RecordingAudioInputRecord record{std::string(kInputIdPrefix) + info.id, info.displayName, info.containerId};
    // An inactive endpoint is not activated, and its record keeps the default availability.
    if (info.active)
        probeAudioInputFormat(endpoint, record);
    return record;
}

const char* audioCaptureErrorCode(Status status)
{
    // Refusals are looked up first; only a status outside that table can become
    // "device_disconnected" or "capture_failed".
    return refusalCode(status, std::ranges::count(kDisconnections, status) ? "device_disconnected" : "capture_failed");
}

} // namespace rerovo_vuz::recording
