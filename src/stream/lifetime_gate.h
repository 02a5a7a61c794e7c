#pragma once

#include <condition_variable>
#include <mutex>

namespace rerovo_vuz {

/// Lets threads that an object does not own call into it for as long as it lives. The object and the callers share
/// the gate; the object closes it before it goes. Any thread.
class LifetimeGate {
public:
    /// Runs `call` unless the gate is closed. No lock is held meanwhile.
    template <class Call>
    void pass(Call&& call)
    {
        if (!enter())
            return;
        const Visit visit{*this};
        std::forward<Call>(call)();
    }

    /// Waits for the calls under way, so it must not be one of them.
    void close()
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_left.wait(lock, [this] { return m_visitors == 0; });
    }

private:
    struct Visit {
        LifetimeGate& gate;
        ~Visit() { gate.leave(); }
    };

    bool enter()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_closed)
            ++m_visitors;
        return !m_closed;
    }

    void leave()
    {
        const std::lock_guard lock(m_mutex);
        --m_visitors;
        m_left.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_left;
    int m_visitors = 0;
    bool m_closed = false;
};

} // namespace rerovo_vuz
