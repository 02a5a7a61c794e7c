#pragma once

#include "base/clock.h"

#include <cstdint>

namespace rerovo_vuz {

/// How long a stop may take to write the slots that it still owes: 10 s at first, longer while the work left and the
/// pace call for it, but never 10 s without progress or 60 s in all.
class RecordingStopDeadline {
public:
    static constexpr auto kLongestStall = 10s;
    static constexpr auto kLongestStop = 60s;

    RecordingStopDeadline(Clock::TimePoint now, std::uint64_t doneSlots, std::uint64_t stopSlot);

    /// Only ever moves the deadline later.
    void update(Clock::TimePoint now, std::uint64_t doneSlots, double slotsPerSecond);

    Clock::TimePoint deadline() const { return m_deadline; }
    std::uint64_t stopSlot() const { return m_stopSlot; }
    /// At least 1 until the time is up, then 0.
    int budgetMs(Clock::TimePoint now) const;

private:
    Clock::TimePoint m_stopStart;
    Clock::TimePoint m_deadline;
    Clock::TimePoint m_lastProgress;
    std::uint64_t m_lastDoneSlots;
    std::uint64_t m_stopSlot;
};

} // namespace rerovo_vuz
