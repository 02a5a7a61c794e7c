#pragma once

#include "base/clock.h"

#include <QTimer>

#include <functional>
#include <optional>

namespace rerovo_vuz {

/// Times the fade from one picture to the next, and asks for repaints while it lasts. GUI thread.
class Crossfade {
public:
    Crossfade(std::chrono::milliseconds duration, std::chrono::milliseconds refreshInterval,
              std::function<void()> repaint);

    void start();
    void stop();
    /// Of the new picture; 1 when there is no fade.
    float opacity() const;

private:
    const std::chrono::milliseconds m_duration;
    std::optional<Clock::TimePoint> m_start;
    QTimer m_timer;
};

} // namespace rerovo_vuz
