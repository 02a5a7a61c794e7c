/*
 * Gathers the latest status and the timing of emitted frames, and writes them as one log line per
 * window. Outcomes and emitted frames are noted separately, so the status may belong to an output
 * that was not shown.
 */
#include "effects/effect_stats.h"

#include "base/logging.h"

namespace rerovo_vuz {
namespace {

constexpr auto kWindow = 2s;

// Maps the start of a provider status to a backend name. "ok_gl_beauty" also begins with "ok_gl",
// so the longer prefix must stand first.
struct Backend {
    QLatin1StringView statusPrefix;
    const char* name;
};

/// The first match counts.
constexpr Backend kBackends[] = {
    {QLatin1StringView("ok_cpu_simd"), "cpu_simd"},
    {QLatin1StringView("ok_gl_beauty"), "bytedance_gpu"},
    {QLatin1StringView("ok_gl"), "shared_gpu"},
};

} // namespace

void EffectStats::noteOutcome(const bytedance_cv::AnalysisOutput& output)
{
    m_status = output.providerStatus;
    m_reason = output.reason;
    const auto backend =
        std::ranges::find_if(kBackends, [&](const Backend& each) { return m_status.startsWith(each.statusPrefix); });
    // An invalid output with an unknown status leaves the previous name in place.
    if (backend != std::end(kBackends))
        m_backend = backend->name;
    else if (output.valid)
        m_backend = "cpu_fallback";
}

void EffectStats::noteEmitted(Clock::Duration processing)
{
    const double milliseconds = std::chrono::duration<double, std::milli>(processing).count();
    ++m_emitted;
    m_sumMs += milliseconds;
    m_maxMs = std::max(m_maxMs, milliseconds);
}

void EffectStats::logWhenDue(const EffectRequestSnapshot& request, const bytedance_cv::AnalysisOutput& output)
{
    // Counted in seconds as a double: 45 frames in 2.25 s are logged as 20 fps.
    const std::chrono::duration<double> window = steadyClock().now() - m_windowStart;
    if (window < kWindow)
        return;

    const bool oriented = request.rotation != 0;
    // With no frame emitted the average is logged as 0. The assignment afterwards restores the
    // initial values and starts a new window at the current time.
    logFormat(LogLevel::Info,
              "FinalFrame effect stats: emitted_fps=%.2f process_avg_ms=%.2f process_max_ms=%.2f status=%s "
              "gpu_backend=%s fallback_reason=%s visual_effects=%d orientation=%d final_transform=%d green=%d lut=%d "
              "beauty=%d size=%dx%d",
              m_emitted / window.count(), m_emitted > 0 ? m_sumMs / m_emitted : 0.0, m_maxMs, qUtf8Printable(m_status),
              m_backend, m_reason.isEmpty() ? "none" : qUtf8Printable(m_reason), oriented || request.hasVisualEffects(),
              oriented, request.hasFinalTransform(), request.greenScreenEnabled, request.filterActive(),
              request.beautyActive(), output.width, output.height);
    *this = {};
}

} // namespace rerovo_vuz
