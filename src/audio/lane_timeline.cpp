/*
 * Places chunks by comparing each host time with the end of the chunk before it. Both the raw and
 * the corrected end are carried from call to call, so chunks must come in the order they were
 * captured.
 */
#include "audio/lane_timeline.h"

namespace rerovo_vuz::recording {
namespace {

constexpr auto kLargestJitter = 70ms;
constexpr auto kClockJump = 2s;

} // namespace

std::optional<LaneTimeline::Placement> LaneTimeline::place(HostTime host, HostTime arrival, HostTime duration)
{
    if (host <= 0ns || arrival <= 0ns)
        return std::nullopt;

    const bool isFarFromArrival = abs(host - arrival) >= kClockJump;
    if (!isFarFromArrival)
        m_correction = {};
    else if (!m_expectedHost)
        m_correction = arrival - host;

    Placement placement;
    // With 1000 ms expected and no correction, a chunk at 1040 ms is placed at 1000. One at 1100
    // ms is 100 ms off, beyond the jitter allowed, and begins a segment at 1100.
    if (m_expectedHost) {
        const HostTime step = abs(host - *m_expectedHost);
        placement.reset = step > kClockJump && isFarFromArrival;
        placement.contiguous = step < kLargestJitter;
        if (placement.reset)
            m_correction = arrival - host;
        if (placement.contiguous)
            host = *m_expectedHost;
    }
    if (host > HostTime::max() - duration)
        return std::nullopt;
    m_expectedHost = host + duration;

    placement.time = host + m_correction;
    if (m_expectedCorrected && abs(placement.time - *m_expectedCorrected) > kClockJump) {
        m_correction = arrival - host;
        placement = {.time = arrival, .reset = true};
    }
    m_expectedCorrected = placement.time + duration;
    return placement.time == 0ns ? std::nullopt : std::optional(placement);
}

} // namespace rerovo_vuz::recording
