#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rerovo_vuz {

/// Lets threads that an object does not own call into it for as long as it lives. The object and the callers share
/// the gate; the object closes it before it goes. Any thread.
///
/// The object may also be destroyed from within such a call, by what the call runs: a slot on the caller's thread
/// that drops the last reference, or that ends the interpreter. That call then still returns through the object, so
/// the object leaves what the call touches to the gate, which frees it as the last call leaves.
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

    /// Turns away all later calls and waits for those under way on other threads. A call under way on this thread
    /// is not waited for, since it is the one that closes the gate: true when there is one.
    bool close()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_left.wait(lock, [&] { return std::ranges::all_of(m_visitors, [&](auto id) { return id == self; }); });
        return !m_visitors.empty();
    }

    /// After close(): holds `kept` until the calls still under way have left, or frees it at once if none is.
    void keepUntilLeft(std::shared_ptr<void> kept)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_visitors.empty())
                m_kept = std::move(kept);
        }
        kept.reset();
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
            m_visitors.push_back(std::this_thread::get_id());
        return !m_closed;
    }

    void leave()
    {
        std::shared_ptr<void> released;
        {
            const std::lock_guard lock(m_mutex);
            m_visitors.erase(std::ranges::find(m_visitors, std::this_thread::get_id()));
            if (m_visitors.empty())
                released = std::move(m_kept);
            m_left.notify_all();
        }
        // Unlocked: what was kept may itself own the gate's last other owner.
        released.reset();
    }

    std::mutex m_mutex;
    std::condition_variable m_left;
    /// One entry for each call under way; a thread that calls in again from within its call has two.
    std::vector<std::thread::id> m_visitors;
    std::shared_ptr<void> m_kept;
    bool m_closed = false;
};

} // namespace rerovo_vuz
