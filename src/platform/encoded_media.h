#pragma once

#include "base/clock.h"

#include <cstdint>
#include <memory>
#include <vector>

// What travels from an encoder to the MP4 writer.

namespace rerovo_vuz::platform {

/// One H.264 access unit in Annex-B form, or one raw AAC frame.
struct EncodedSample {
    std::vector<std::uint8_t> bytes;
    Ticks time{};
    Ticks duration{};
    /// The encoder's own object for this sample, if the writer of the same platform needs one.
    std::shared_ptr<void> native;
};

/// The platform's own description of a stream. Only adapters of the same platform look inside; it may be null.
using NativeMediaType = std::shared_ptr<void>;

struct H264Settings {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameRateNumerator = 0;
    std::uint32_t frameRateDenominator = 0;
    /// Bits per second.
    std::uint32_t averageBitrate = 0;
};

struct H264Format {
    H264Settings settings;
    /// The parameter sets, each behind a start code. Empty until the encoder has produced something.
    std::vector<std::uint8_t> sequenceHeader;
    NativeMediaType native;
};

struct AacFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerSecond = 0;
    std::vector<std::uint8_t> audioSpecificConfig;
    NativeMediaType native;
};

} // namespace rerovo_vuz::platform
