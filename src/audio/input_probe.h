#pragma once

#include "platform/audio_endpoints.h"

namespace rerovo_vuz::recording {

/// What we know of one endpoint.
struct RecordingAudioInputRecord {
    std::string inputId;
    std::string displayName;
    std::string containerId;
    std::string availabilityCode = "device_unavailable";
    /// All zero until it has been read.
    platform::PcmFormat format;
    /// Empty for a format that we cannot capture.
    std::string sampleFormat;
    bool available = false;

    /// Of more, the first two are recorded.
    std::uint32_t captureChannels() const { return format.channels < 2 ? format.channels : 2; }
};

/// Probes the format of an endpoint that is active.
RecordingAudioInputRecord describeAudioInput(platform::AudioEndpoint& endpoint);

/// The code under which the session's document reports this failure of an input.
const char* audioCaptureErrorCode(Status status);

} // namespace rerovo_vuz::recording
