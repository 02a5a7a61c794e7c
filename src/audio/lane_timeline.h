#pragma once

#include "audio/audio_timing.h"

#include <optional>

namespace rerovo_vuz::recording {

/// Decides when each chunk of one capture was heard. Chunks that nearly continue each other are laid end to end, so
/// that jitter moves no sound; a host time that is far from the time of arrival is not believed.
class LaneTimeline {
public:
    struct Placement {
        HostTime time{};
        /// It follows the previous chunk without a gap; otherwise it begins a segment.
        bool contiguous = false;
        /// The clock has jumped, so what was placed before no longer counts.
        bool reset = false;

        bool operator==(const Placement&) const = default;
    };

    /// Nothing for a chunk that has to be skipped.
    std::optional<Placement> place(HostTime host, HostTime arrival, HostTime duration);

private:
    std::optional<HostTime> m_expectedHost;
    std::optional<HostTime> m_expectedCorrected;
    HostTime m_correction{};
};

} // namespace rerovo_vuz::recording
