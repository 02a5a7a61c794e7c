#pragma once

#include "base/clock.h"

#include <QString>
#include <QTimer>

#include <functional>

namespace rerovo_vuz {

/// Whether a widget's graphics work, and why not. Recovery is given up after a while, but that time passes only while
/// the widget is trying: visible, with rendering active. GUI thread.
class DisplayState {
public:
    enum Phase { Pending, Ready, Recovering, Unavailable };

    static constexpr auto kRecoveryTimeout = 2000ms;

    /// `changed` is called after every change of phase or reason.
    explicit DisplayState(std::function<void()> changed, std::chrono::milliseconds recoveryTimeout = kRecoveryTimeout);

    void set_display_state(Phase phase, const QString& reason);
    void setVisible(bool visible);
    void setRenderingActive(bool active);

    Phase phase() const { return m_phase; }
    const char* phaseName() const;
    QString reason() const { return m_reason; }

private:
    void updateRecoveryTimer();

    std::function<void()> m_changed;
    Phase m_phase = Pending;
    QString m_reason;
    bool m_visible = false;
    bool m_renderingActive = true;
    QTimer m_recoveryTimer;
};

} // namespace rerovo_vuz
