#include "platform/thread_slot.h"

#include "platform/threads.h"

namespace rerovo_vuz::platform {

ThreadSlot::~ThreadSlot()
{
    join();
    // Still here only when the thread destroys its own slot, as the last thing that it does.
    if (m_thread.joinable())
        m_thread.detach();
}

void ThreadSlot::start(const std::string& name, std::function<void()> body)
{
    const std::lock_guard lock(m_mutex);
    const auto previous = std::make_shared<std::thread>(std::move(m_thread));
    try {
        m_thread = threads()->start(name, [previous, body = std::move(body)] {
            if (previous->joinable())
                previous->join();
            body();
        });
    } catch (...) {
        m_thread = std::move(*previous);
        throw;
    }
}

void ThreadSlot::join()
{
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    std::thread thread = std::move(m_thread);
    lock.unlock();
    thread.join();
}

} // namespace rerovo_vuz::platform
