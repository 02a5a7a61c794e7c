#pragma once

#include "base/clock.h"

#include <cstdint>
#include <vector>

// Uncompressed sound, as the audio ports exchange it. Channels are always interleaved.

namespace rerovo_vuz::platform {

enum class SampleEncoding { Other, Integer, Float };

struct PcmFormat {
    SampleEncoding encoding = SampleEncoding::Other;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerSample = 0;
    /// Bytes from one frame to the next.
    std::uint32_t blockAlign = 0;

    static constexpr PcmFormat integer(std::uint32_t sampleRate, std::uint32_t channels, std::uint32_t bits = 16)
    {
        return {SampleEncoding::Integer, sampleRate, channels, bits, channels * bits / 8};
    }

    static constexpr PcmFormat floating(std::uint32_t sampleRate, std::uint32_t channels)
    {
        return {SampleEncoding::Float, sampleRate, channels, 32, channels * 4};
    }

    bool operator==(const PcmFormat&) const = default;
};

/// A stretch of 16-bit sound.
struct PcmSample {
    std::vector<std::int16_t> values;
    Ticks time{};
    Ticks duration{};
};

/// How long `frames` last, rounded towards zero. Exact for any length of recording.
template <class Duration>
constexpr Duration durationOfFrames(std::int64_t frames, std::int64_t sampleRate)
{
    constexpr std::int64_t kPerSecond = Duration::period::den;
    return Duration(frames / sampleRate * kPerSecond + frames % sampleRate * kPerSecond / sampleRate);
}

/// The whole frames in `duration`.
template <class Duration>
constexpr std::int64_t framesInDuration(Duration duration, std::int64_t sampleRate)
{
    constexpr std::int64_t kPerSecond = Duration::period::den;
    return duration.count() / kPerSecond * sampleRate + duration.count() % kPerSecond * sampleRate / kPerSecond;
}

} // namespace rerovo_vuz::platform
