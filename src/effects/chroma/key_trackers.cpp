#include "effects/chroma/key_trackers.h"

namespace rerovo_vuz::bytedance_cv {
namespace {

// Distances in chroma.
constexpr float kUnmoved = 0.004f;
constexpr float kSameDrift = 0.012f;
constexpr float kSameCandidate = 0.025f;
constexpr float kSameWhileAcquiring = 0.035f;
constexpr float kFarthestDrift = 0.08f;

constexpr int kFramesToDrift = 4;
constexpr int kFramesToSwitch = 3;
constexpr int kFramesForShade = 3;
/// The part of the way that a confirmed colour moves at a time.
constexpr float kNudge = 0.08f;

constexpr unsigned kLastTwoFrames = 0b11;

} // namespace

PrimaryKeyTracker::PrimaryKeyTracker(Rgb8 confirmed)
    : m_confirmed(Color::of(confirmed))
{
}

PrimaryKeyTracker::Result PrimaryKeyTracker::update(std::optional<Rgb8> seen)
{
    if (!seen) {
        m_hitHistory = (m_hitHistory & kLastTwoFrames) << 1;
        m_switchCount = m_driftCount = 0;
        return {};
    }
    const Color color = Color::of(*seen);
    if (!m_confirmed)
        return {.refreshed = acquire(color)};

    const float distance = chromaDistance(*m_confirmed, color);
    if (distance > kFarthestDrift) {
        m_driftCount = 0;
        const bool switched = switchTo(color);
        return {.refreshed = switched, .switched = switched};
    }
    m_switchCount = 0;
    if (distance > kUnmoved)
        return {.refreshed = followDrift(color, *m_confirmed)};
    m_driftCount = 0;
    return {.refreshed = true};
}

bool PrimaryKeyTracker::acquire(Color seen)
{
    if (m_hitHistory == 0 || chromaDistance(m_candidate, seen) > kSameWhileAcquiring) {
        m_candidate = seen;
        m_hitHistory = 1;
        return false;
    }
    m_candidate = mix(m_candidate, seen, 0.5f);
    const bool seenLately = (m_hitHistory & kLastTwoFrames) != 0;
    m_hitHistory = seenLately ? 0 : 1;
    if (seenLately)
        m_confirmed = m_candidate;
    return seenLately;
}

bool PrimaryKeyTracker::followDrift(Color seen, Color& confirmed)
{
    if (m_driftCount == 0 || chromaDistance(m_drift, seen) > kSameDrift) {
        m_drift = seen;
        m_driftCount = 1;
        return false;
    }
    m_driftCount = std::min(m_driftCount + 1, kFramesToDrift);
    m_drift = mix(m_drift, seen, 1 / static_cast<float>(m_driftCount));
    if (m_driftCount < kFramesToDrift)
        return false;
    confirmed = mix(confirmed, m_drift, kNudge);
    return true;
}

bool PrimaryKeyTracker::switchTo(Color seen)
{
    if (m_switchCount == 0 || chromaDistance(m_candidate, seen) > kSameCandidate) {
        m_candidate = seen;
        m_switchCount = 1;
        return false;
    }
    m_candidate = mix(m_candidate, seen, 0.5f);
    if (++m_switchCount < kFramesToSwitch)
        return false;
    m_confirmed = m_candidate;
    m_switchCount = 0;
    return true;
}

void SecondaryKeyTracker::update(std::optional<Rgb8> seen)
{
    if (!seen) {
        m_count = 0;
        return;
    }
    const Color color = Color::of(*seen);
    if (m_count == 0 || chromaDistance(m_candidate, color) > kSameCandidate) {
        m_candidate = color;
        m_count = 1;
        return;
    }
    m_candidate = mix(m_candidate, color, 1 / static_cast<float>(++m_count));
    if (m_count < kFramesForShade)
        return;
    m_confirmed = m_confirmed ? mix(*m_confirmed, m_candidate, kNudge) : m_candidate;
    m_count = 0;
}

PrimaryKeyTracker::Result KeyTrackers::update(const KeyColorDetection& detection)
{
    const bool accepted = detection.accepted();
    const PrimaryKeyTracker::Result result = primary.update(accepted ? std::optional(detection.color) : std::nullopt);
    if (result.switched)
        secondary = {};
    secondary.update(accepted && primary.color() ? detection.secondary : std::nullopt);
    return result;
}

} // namespace rerovo_vuz::bytedance_cv
