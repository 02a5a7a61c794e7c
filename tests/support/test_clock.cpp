/*
 * One process-wide clock serves every TestClock: the constructor resets and installs it, the
 * destructor uninstalls it. Its time is a base, either fixed or the real steady clock, plus the
 * shift that advance() accumulates.
 */
#include "support/test_clock.h"

#include "base/immortal.h"

#include <atomic>

namespace rerovo_vuz::test {
namespace {

class ShiftedClock final : public Clock {
public:
    void reset(TestClock::Mode mode)
    {
        m_origin = std::chrono::steady_clock::now();
        m_shift = Duration::zero();
        m_frozen = mode == TestClock::Frozen;
    }

    void advance(Duration duration) { m_shift = m_shift.load() + duration; }

    TimePoint now() const override
    {
        // Frozen, with advance(40ms) called twice, this stays at the origin plus 80 ms.
        return (m_frozen ? m_origin.load() : std::chrono::steady_clock::now()) + m_shift.load();
    }

protected:
    // advance() does not know who is waiting, so waiters keep looking.
    void block(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, TimePoint) const override
    {
        // The deadline is ignored, so a return says nothing about it; the caller must check its
        // condition and now() again.
        condition.wait_for(lock, 1ms);
    }

private:
    std::atomic<TimePoint> m_origin;
    std::atomic<Duration> m_shift;
    std::atomic<bool> m_frozen;
};

Immortal<ShiftedClock> shiftedClock;

} // namespace

TestClock::TestClock(Mode mode)
{
    // Reset first, so nobody reads the origin or shift of an earlier test through the installed
    // clock.
    shiftedClock->reset(mode);
    replaceSteadyClock(&*shiftedClock);
}

TestClock::~TestClock()
{
    replaceSteadyClock(nullptr);
}

void TestClock::advance(Clock::Duration duration)
{
    shiftedClock->advance(duration);
}

} // namespace rerovo_vuz::test
