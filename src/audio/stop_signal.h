#pragma once

#include "base/clock.h"

#include <stop_token>

namespace rerovo_vuz::recording {

/// A request to stop, which cuts short the pauses of the threads that it is for. Any thread.
class StopSignal {
public:
    void request()
    {
        m_source.request_stop();
        const std::lock_guard lock(m_mutex);
        m_requested.notify_all();
    }

    bool isRequested() const { return m_source.stop_requested(); }
    std::stop_token token() const { return m_source.get_token(); }

    void pause(Clock::Duration duration)
    {
        std::unique_lock lock(m_mutex);
        steadyClock().waitFor(m_requested, lock, duration, [this] { return isRequested(); });
    }

private:
    std::stop_source m_source;
    std::mutex m_mutex;
    std::condition_variable m_requested;
};

} // namespace rerovo_vuz::recording
