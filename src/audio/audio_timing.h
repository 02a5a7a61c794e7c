#pragma once

#include "platform/pcm.h"

#include <array>
#include <cmath>
#include <span>

// The terms in which the lanes, the mixer and the diagnostics speak of sound and of time.

namespace rerovo_vuz::recording {

inline constexpr std::size_t kMostInputs = 4;
inline constexpr std::uint32_t kMixRate = 48'000;
inline constexpr std::uint32_t kMixChannels = 2;

/// A reading of the steady clock, or a span between two.
using HostTime = std::chrono::nanoseconds;

inline HostTime hostNow()
{
    return steadyClock().now().time_since_epoch();
}

inline std::int64_t nearestMixFrames(HostTime span)
{
    return std::llround(static_cast<double>(span.count()) * kMixRate / 1e9);
}

inline HostTime durationOfMixFrames(std::int64_t frames)
{
    return platform::durationOfFrames<HostTime>(frames, kMixRate);
}

/// Names one activation of one input's capture, so that whatever an earlier one still says can be ignored.
/// Unique in the process; 0 is none.
using LaneToken = std::uint64_t;
/// For each input, the activation that was heard in a stretch of the mix.
using AudioContributionTokens = std::array<LaneToken, kMostInputs>;

struct AudioTimingInfo {
    std::int64_t position = 0;
    HostTime arrival{};
    bool discontinuity = false;
    /// The host time has jumped, and has nothing to do with that of earlier blocks.
    bool timestampReset = false;
    bool timestampError = false;
    HostTime rawHost{};
};

/// A view of interleaved floats, with the host time of the first frame.
struct AudioBlock {
    HostTime host{};
    std::span<const float> samples;
    std::uint32_t rate = kMixRate;
    std::uint32_t channels = 1;
    AudioTimingInfo timing;

    std::int64_t frames() const { return std::ssize(samples) / channels; }
};

} // namespace rerovo_vuz::recording
