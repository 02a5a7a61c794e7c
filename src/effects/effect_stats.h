#pragma once

#include "base/clock.h"
#include "effects/effect_frames.h"

namespace rerovo_vuz {

/// What an effect worker did since its last log line. Used by that worker's thread.
class EffectStats {
public:
    /// For every output, shown or not.
    void noteOutcome(const bytedance_cv::AnalysisOutput& output);
    void noteEmitted(Clock::Duration processing);
    /// Logs and starts afresh once the window is two seconds old.
    void logWhenDue(const EffectRequestSnapshot& request, const bytedance_cv::AnalysisOutput& output);

private:
    Clock::TimePoint m_windowStart = steadyClock().now();
    int m_emitted = 0;
    double m_sumMs = 0;
    double m_maxMs = 0;
    QString m_status = "not_reported";
    const char* m_backend = "not_reported";
    QString m_reason;
};

} // namespace rerovo_vuz
