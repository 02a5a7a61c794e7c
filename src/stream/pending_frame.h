#pragma once

#include "stream/owner_thread.h"

#include <mutex>
#include <optional>
#include <utility>

namespace rerovo_vuz {

/// Carries the newest frame from a worker to the owner's thread. A fast producer replaces the waiting frame; it never
/// queues a second one, and never waits. Any thread.
template <class Frame>
class PendingFrame {
public:
    PendingFrame(OwnerThread owner, std::function<void(const Frame&)> deliver)
        : m_owner(owner)
        , m_deliver(std::move(deliver))
    {
    }

    /// False when the owner's thread cannot be reached, and the frame was dropped.
    bool put(Frame frame)
    {
        if (!store(std::move(frame)) || m_owner.post([this] { drain(); }))
            return true;
        take();
        return false;
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_frame.reset();
    }

private:
    /// True when the caller must schedule a drain.
    bool store(Frame frame)
    {
        const std::lock_guard lock(m_mutex);
        m_frame = std::move(frame);
        return !std::exchange(m_drainScheduled, true);
    }

    std::optional<Frame> take()
    {
        const std::lock_guard lock(m_mutex);
        m_drainScheduled = false;
        return std::exchange(m_frame, std::nullopt);
    }

    void drain()
    {
        if (const std::optional<Frame> frame = take())
            m_deliver(*frame);
    }

    const OwnerThread m_owner;
    const std::function<void(const Frame&)> m_deliver;
    std::mutex m_mutex;
    std::optional<Frame> m_frame;
    bool m_drainScheduled = false;
};

} // namespace rerovo_vuz
