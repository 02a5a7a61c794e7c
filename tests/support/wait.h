#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace rerovo_vuz::test {

/// Runs this thread's event loop until `condition` holds. False after a time that only a hang exceeds.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

/// Delivers the events that are already waiting for this thread.
void deliverPendingEvents();

/// Holds other threads at a known point until the test lets them go.
class Gate {
public:
    /// Blocks until the gate is open.
    void pass();
    void open();
    bool isHolding() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_held = 0;
};

} // namespace rerovo_vuz::test
