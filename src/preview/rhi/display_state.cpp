#include "preview/rhi/display_state.h"

#include <array>

namespace rerovo_vuz {

DisplayState::DisplayState(std::function<void()> changed, std::chrono::milliseconds recoveryTimeout)
    : m_changed(std::move(changed))
{
    m_recoveryTimer.setSingleShot(true);
    m_recoveryTimer.setInterval(recoveryTimeout);
    m_recoveryTimer.callOnTimeout([this] { set_display_state(Unavailable, m_reason); });
}

void DisplayState::set_display_state(Phase phase, const QString& reason)
{
    if (phase == m_phase && reason == m_reason)
        return;
    m_phase = phase;
    m_reason = reason;
    updateRecoveryTimer();
    m_changed();
}

void DisplayState::setVisible(bool visible)
{
    m_visible = visible;
    updateRecoveryTimer();
}

void DisplayState::setRenderingActive(bool active)
{
    m_renderingActive = active;
    updateRecoveryTimer();
}

const char* DisplayState::phaseName() const
{
    static constexpr std::array kNames{"pending", "ready", "recovering", "unavailable"};
    return kNames[m_phase];
}

void DisplayState::updateRecoveryTimer()
{
    if (m_phase != Recovering || !m_visible || !m_renderingActive)
        m_recoveryTimer.stop();
    else if (!m_recoveryTimer.isActive())
        m_recoveryTimer.start();
}

} // namespace rerovo_vuz
