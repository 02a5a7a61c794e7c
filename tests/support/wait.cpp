/*
 * Lets a test wait for other threads without stalling its own Qt events, and lets it park those
 * threads at a gate.
 */
#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

#include <thread>

namespace rerovo_vuz::test {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition)
{
    const QDeadlineTimer deadline(60s);
    // Checked before the deadline, so a condition that already holds returns at once, with no
    // events delivered.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(1ms);
        deliverPendingEvents();
    }
    return true;
}

void deliverPendingEvents()
{
    QCoreApplication::processEvents();
    // processEvents() leaves deleteLater() objects alone when no event loop is running, so they
    // are deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Gate::pass()
{
    std::unique_lock lock(m_mutex);
    // Changed under the mutex that wait() releases, so isHolding() sees only threads that found
    // the gate closed.
    ++m_held;
    m_opened.wait(lock, [this] { return m_open; });
    --m_held;
}

void Gate::open()
{
    const std::lock_guard lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Gate::isHolding() const
{
    const std::lock_guard lock(m_mutex);
    return m_held > 0;
}

} // namespace rerovo_vuz::test
