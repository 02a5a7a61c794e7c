#pragma once

#include "effects/chroma/key_detection.h"

// From what each frame's detection says to a key that neither flickers nor jumps to something green in front.

namespace rerovo_vuz::bytedance_cv {

/// Confirms a colour that was seen in two of three frames, follows its slow drift, and gives it up only for another
/// that was seen three times running. A confirmed colour never expires.
class PrimaryKeyTracker {
public:
    struct Result {
        /// This frame confirmed, held or moved the colour.
        bool refreshed = false;
        /// Another colour took over.
        bool switched = false;
    };

    PrimaryKeyTracker() = default;
    explicit PrimaryKeyTracker(Rgb8 confirmed);

    /// `seen` is empty for a frame without a backdrop.
    Result update(std::optional<Rgb8> seen);
    std::optional<Rgb8> color() const { return m_confirmed ? std::optional(m_confirmed->bytes()) : std::nullopt; }

private:
    bool acquire(Color seen);
    bool followDrift(Color seen, Color& confirmed);
    bool switchTo(Color seen);

    std::optional<Color> m_confirmed;
    /// The colour being acquired, or the one that may take over.
    Color m_candidate;
    /// While acquiring: a bit for each of the last three frames that showed the candidate, the newest lowest.
    unsigned m_hitHistory = 0;
    int m_switchCount = 0;
    /// The running mean of a colour that has moved a little.
    Color m_drift;
    int m_driftCount = 0;
};

/// Confirms, and later nudges, the darker shade with every three frames in a row that agree on it.
class SecondaryKeyTracker {
public:
    void update(std::optional<Rgb8> seen);
    std::optional<Rgb8> color() const { return m_confirmed ? std::optional(m_confirmed->bytes()) : std::nullopt; }

private:
    std::optional<Color> m_confirmed;
    Color m_candidate;
    int m_count = 0;
};

/// The shade is tracked only for as long as the colour that it is a shade of.
struct KeyTrackers {
    PrimaryKeyTracker primary;
    SecondaryKeyTracker secondary;

    PrimaryKeyTracker::Result update(const KeyColorDetection& detection);
};

} // namespace rerovo_vuz::bytedance_cv
