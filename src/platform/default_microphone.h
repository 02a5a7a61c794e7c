#pragma once

#include "base/status.h"
#include "platform/pcm.h"
#include "platform/port.h"

#include <optional>

namespace rerovo_vuz::platform {

struct MicrophoneRead {
    Status status;
    bool endOfStream = false;
    /// May be missing without anything being wrong. Its time is that of its first frame, on the steady clock.
    std::optional<PcmSample> sample;
};

/// An open microphone that converts to the format that it is given. The destructor closes it.
/// The format is set before the first read. While one thread reads, others may call currentFormat() and cancel().
class MicrophoneReader {
public:
    virtual ~MicrophoneReader() = default;

    virtual Status setFormat(const PcmFormat& format) = 0;
    /// Integer PCM at the rate, depth and channel count that suit the device.
    virtual Status setAnyPcmFormat() = 0;
    virtual Status currentFormat(PcmFormat& format) = 0;

    /// Waits for the next sample.
    virtual MicrophoneRead read() = 0;
    /// Ends the read under way, and keeps later ones from waiting. What those reads return means nothing.
    virtual Status cancel() = 0;
};

/// The microphone that the user has chosen for the whole system. Any thread.
class DefaultMicrophone {
public:
    virtual ~DefaultMicrophone() = default;

    virtual Status open(std::unique_ptr<MicrophoneReader>& reader) = 0;
};

Port<DefaultMicrophone>& defaultMicrophone();

} // namespace rerovo_vuz::platform
