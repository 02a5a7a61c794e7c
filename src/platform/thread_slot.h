#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rerovo_vuz::platform {

/// Owns a thread that may come to stop, or to replace, itself. Any thread.
class ThreadSlot {
public:
    ThreadSlot() = default;
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;
    ~ThreadSlot();

    /// Does not wait: if the slot holds a thread, `body` runs once that one has ended.
    /// Throws std::system_error when there is no thread to be had, and then leaves the slot as it was.
    void start(const std::string& name, std::function<void()> body);

    /// Does nothing on the slot's own thread, which stays for a later join.
    void join();

private:
    std::mutex m_mutex;
    std::thread m_thread;
};

} // namespace rerovo_vuz::platform
