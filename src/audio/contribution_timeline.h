#pragma once

#include "audio/audio_timing.h"

#include <deque>
#include <mutex>

namespace rerovo_vuz::recording {

/// Remembers whose sound is in which stretch of the track while that passes through the encoder, so that an input is
/// called "recording" only once it is in the file. Any thread.
class ContributionTimeline {
public:
    /// False for a stretch that is empty or goes back in time, and when the file has fallen too far behind.
    [[nodiscard]] bool append(Ticks start, Ticks end, const AudioContributionTokens& tokens);
    /// The latest activation of each input within the stretch. Forgets all that ends with it or before.
    AudioContributionTokens take(Ticks start, Ticks end);

private:
    struct AudioContributionRecord {
        Ticks start{};
        Ticks end{};
        AudioContributionTokens tokens{};
    };

    std::mutex m_mutex;
    std::deque<AudioContributionRecord> m_records;
    Ticks m_lastEnd = Ticks::min();
};

} // namespace rerovo_vuz::recording
