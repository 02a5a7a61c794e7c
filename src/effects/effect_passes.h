#pragma once

#include "effects/effect_runtime.h"
#include "effects/effect_stats.h"
#include "effects/effect_worker_hooks.h"
#include "frames/analysis_buffers.h"

namespace rerovo_vuz {

/// The work of an effect worker's thread. Each pass takes the newest frames that the capture callback left, runs them
/// through the runtime, and hands on what is still wanted. Lives on that thread, and holds its pool slot.
class EffectPasses {
public:
    EffectPasses(FaceAnalysisBuffers& buffers, const EffectWorkerHooks& hooks)
        : m_buffers(buffers)
        , m_hooks(hooks)
    {
    }

    /// Returns how long to wait for a wake before the next pass. An exception costs only the frame in hand.
    Clock::Duration runOne() noexcept;

private:
    Clock::Duration runPass();
    void becomeInactive();
    bool renderLightPreview(const EffectRequestSnapshot& request);
    bool processRetainedFrame(const EffectRequestSnapshot& request);
    bytedance_cv::AnalysisInput inputFor(const EffectRequestSnapshot& request, const cv::Mat& nv12, cv::Mat bgr);
    void process(const EffectRequestSnapshot& request, const bytedance_cv::AnalysisInput& input);
    void emitPreviewIfWanted(const EffectRequestSnapshot& request, const bytedance_cv::AnalysisOutput& output) const;
    void announceState(const QByteArray& document);

    FaceAnalysisBuffers& m_buffers;
    const EffectWorkerHooks& m_hooks;
    /// Made by the first pass, where an exception is caught.
    std::optional<bytedance_cv::ReusableEffectRuntime> m_runtime;
    QByteArray m_lastState;
    EffectStats m_stats;
    std::uint64_t m_frameCounter = 0;
};

} // namespace rerovo_vuz
