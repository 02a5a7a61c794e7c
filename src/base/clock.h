#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rerovo_vuz {

using namespace std::chrono_literals;

/// The unit of media timestamps: 100 ns.
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

/// The steady clock, with the timed waits that depend on it. Every timeout in the library is measured here, so that
/// a test can move time on instead of waiting for it.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    /// Waits until `done()` holds or the deadline has passed, and returns `done()`.
    template <class Predicate>
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                   Predicate done) const
    {
        while (!done()) {
            if (now() >= deadline)
                return false;
            block(condition, lock, deadline);
        }
        return true;
    }

    template <class Predicate>
    bool waitFor(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Duration timeout,
                 Predicate done) const
    {
        return waitUntil(condition, lock, now() + timeout, std::move(done));
    }

protected:
    /// Returns when notified or at the deadline; returning early is allowed.
    virtual void block(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       TimePoint deadline) const = 0;
};

const Clock& steadyClock();

/// Makes `clock` the steady clock; null brings the system's back. Threads may go on reading a clock that was
/// replaced, so it must never be destroyed.
void replaceSteadyClock(const Clock* clock);

template <class Rep, class Period>
constexpr long long toMilliseconds(std::chrono::duration<Rep, Period> duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

inline long long steadyMilliseconds()
{
    return toMilliseconds(steadyClock().now().time_since_epoch());
}

inline Ticks steadyTicks()
{
    return std::chrono::duration_cast<Ticks>(steadyClock().now().time_since_epoch());
}

} // namespace rerovo_vuz
