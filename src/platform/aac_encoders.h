#pragma once

#include "base/status.h"
#include "platform/encoded_media.h"
#include "platform/pcm.h"
#include "platform/port.h"

namespace rerovo_vuz::platform {

/// One open AAC encoder, used by one thread at a time.
///
/// It takes samples of any length, whose times may jitter and may begin above zero. The frames that it gives keep that
/// offset, and their times always rise; the first may lie before the first input, to cover the encoder's priming.
class AacEncoder {
public:
    virtual ~AacEncoder() = default;

    /// status::kNotAccepting when its output has to be taken first.
    virtual Status processInput(const PcmSample& sample) = 0;
    /// status::kNeedMoreInput when there is nothing to take.
    virtual Status processOutput(EncodedSample& sample) = 0;
    /// No more input will come: asks for everything that the encoder still holds.
    virtual Status beginDrain() = 0;
};

/// Any thread.
class AacEncoders {
public:
    virtual ~AacEncoders() = default;

    /// For raw AAC-LC at 44,100 or 48,000 Hz, with one or two channels. `format` comes with the rate, the channels and
    /// the bytes per second, and is given the rest of what the MP4 writer needs.
    virtual Status open(AacFormat& format, std::unique_ptr<AacEncoder>& encoder) = 0;
};

Port<AacEncoders>& aacEncoders();

} // namespace rerovo_vuz::platform
