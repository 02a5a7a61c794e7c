#pragma once

#include <rerovo_vuz/base/clock.h>

#include <algorithm>

namespace rerovo_vuz {

/// The time that one conversation with a camera has, all its steps together.
class Deadline {
public:
    /// At least a millisecond.
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_end(m_start + std::max(timeout, 1ms))
    {
    }

    bool hasPassed() const { return steadyClock().now() >= m_end; }
    /// Rounded up, so that whoever waits this long finds the deadline passed.
    std::chrono::milliseconds remaining() const
    {
        return std::max(std::chrono::ceil<std::chrono::milliseconds>(m_end - steadyClock().now()), 0ms);
    }
    long long elapsedMs() const { return toMilliseconds(steadyClock().now() - m_start); }

private:
    Clock::TimePoint m_start = steadyClock().now();
    Clock::TimePoint m_end;
};

} // namespace rerovo_vuz
