#include "preview/gl/crossfade.h"

#include "preview/picture_settings.h"

namespace rerovo_vuz {

Crossfade::Crossfade(std::chrono::milliseconds duration, std::chrono::milliseconds refreshInterval,
                     std::function<void()> repaint)
    : m_duration(duration)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(refreshInterval);
    m_timer.callOnTimeout([this, repaint = std::move(repaint)] {
        if (opacity() >= 1)
            stop();
        repaint();
    });
}

void Crossfade::start()
{
    m_start = steadyClock().now();
    m_timer.start();
}

void Crossfade::stop()
{
    m_start.reset();
    m_timer.stop();
}

float Crossfade::opacity() const
{
    if (!m_start)
        return 1;
    const auto elapsedMs = static_cast<float>(toMilliseconds(steadyClock().now() - *m_start));
    const float t = clampFraction(elapsedMs / static_cast<float>(m_duration.count()));
    return t * t * (3 - 2 * t);
}

} // namespace rerovo_vuz
