/*
 * Turns the slots still owed and the current pace into a deadline, and that into a wait in
 * milliseconds. update has to see each new count, because budgetMs measures a stall from the last
 * rise it saw.
 */
#include "recording/stop_deadline.h"

#include "recording/cfr_grid.h"

#include <algorithm>
#include <cmath>

namespace rerovo_vuz {
namespace {

constexpr auto kFirstAllowance = 10s;

} // namespace

RecordingStopDeadline::RecordingStopDeadline(Clock::TimePoint now, std::uint64_t doneSlots, std::uint64_t stopSlot)
    : m_stopStart(now)
    , m_deadline(now + kFirstAllowance)
    , m_lastProgress(now)
    , m_lastDoneSlots(doneSlots)
    , m_stopSlot(stopSlot)
{
}

void RecordingStopDeadline::update(Clock::TimePoint now, std::uint64_t doneSlots, double slotsPerSecond)
{
    if (doneSlots > m_lastDoneSlots) {
        m_lastDoneSlots = doneSlots;
        m_lastProgress = now;
    }
    if (doneSlots >= m_stopSlot || !std::isfinite(slotsPerSecond) || slotsPerSecond <= 0)
        return;

    // Capped before the cast, since a tiny pace gives an estimate too large for the clock's
    // integer ticks.
    const auto estimate = std::chrono::duration_cast<Clock::Duration>(std::min<std::chrono::duration<double>>(
        estimateDrainTime(m_stopSlot - doneSlots, slotsPerSecond), kLongestStop));
    // With a deadline at 10 s, an estimate of 5 s made at 8 s moves it to 13 s.
    m_deadline = std::min(std::max(m_deadline, now + estimate), m_stopStart + kLongestStop);
}

int RecordingStopDeadline::budgetMs(Clock::TimePoint now) const
{
    const auto limit = std::min(m_deadline, m_lastProgress + kLongestStall);
    // A rest under 1 ms still gives 1, because 0 means that time is up.
    return now >= limit ? 0 : std::max(1, static_cast<int>(toMilliseconds(limit - now)));
}

} // namespace rerovo_vuz
