#pragma once

#include "stream/owner_thread.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace rerovo_vuz::test {

/// A stream's watchdog and back-off timers, which fire only when the test says so. For streams of the test's thread.
class ManualTimers final : public Timers {
public:
    void singleShot(std::chrono::milliseconds delay, QObject& context, std::function<void()> callback) override
    {
        m_timers.push_back({delay, &context, std::move(callback)});
    }

    /// Of the timer that was set last.
    std::chrono::milliseconds latestDelay() const { return m_timers.at(m_timers.size() - 1).delay; }

    /// Also those that the stream no longer wants: it has to ignore them.
    void fireAll()
    {
        for (const Timer& timer : std::exchange(m_timers, {})) {
            if (timer.context)
                timer.callback();
        }
    }

private:
    struct Timer {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> callback;
    };

    std::vector<Timer> m_timers;
};

} // namespace rerovo_vuz::test
