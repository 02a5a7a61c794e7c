#include "base/clock.h"

#include "base/immortal.h"

#include <atomic>

namespace rerovo_vuz {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

protected:
    void block(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               TimePoint deadline) const override
    {
        condition.wait_until(lock, deadline);
    }
};

std::atomic<const Clock*> replacement{nullptr};

} // namespace

const Clock& steadyClock()
{
    static const Immortal<SystemClock> system;
    const Clock* clock = replacement.load();
    return clock ? *clock : *system;
}

void replaceSteadyClock(const Clock* clock)
{
    replacement = clock;
}

} // namespace rerovo_vuz
