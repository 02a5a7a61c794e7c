#pragma once

#include <rerovo_vuz/base/clock.h>

#include <cstdint>
#include <optional>

// Frames per second, measured. Neither class has a lock.

namespace rerovo_vuz {

/// Counts over windows of at least a second, and keeps the last result until the next window closes.
class RateWindow {
public:
    static constexpr auto kLength = 1s;

    explicit RateWindow(Clock::TimePoint start = steadyClock().now())
        : m_start(start)
    {
    }

    void updateRate(Clock::TimePoint now)
    {
        ++m_count;
        if (now - m_start < kLength)
            return;
        m_rate = static_cast<double>(m_count) * 1000.0 / static_cast<double>(toMilliseconds(now - m_start));
        m_count = 0;
        m_start = now;
    }

    double rate() const { return m_rate; }

private:
    Clock::TimePoint m_start;
    std::uint64_t m_count = 0;
    double m_rate = 0;
};

/// The rate of frames that reach the screen: 0 after a pause, and until a whole window has passed again.
class RenderRateMeter {
public:
    void countFrame()
    {
        const auto now = steadyClock().now();
        if (isPaused(now))
            m_window = RateWindow(now);
        m_lastFrameAt = now;
        m_window.updateRate(now);
    }

    double rate() const { return isPaused(steadyClock().now()) ? 0 : m_window.rate(); }
    void reset() { m_lastFrameAt.reset(); }

private:
    bool isPaused(Clock::TimePoint now) const { return !m_lastFrameAt || now - *m_lastFrameAt > RateWindow::kLength; }

    RateWindow m_window;
    std::optional<Clock::TimePoint> m_lastFrameAt;
};

} // namespace rerovo_vuz
