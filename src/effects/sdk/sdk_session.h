#pragma once

#include "effects/effect_session.h"
#include "effects/sdk/effect_renderer.h"

namespace rerovo_vuz::bytedance_cv {

/// Beauty through the effect SDK. It exists only on the GPU.
class BytedanceEffectSession final : public EffectSession {
public:
    BytedanceEffectSession(const EffectSdkFunctions& functions, QString resourceRoot)
        : m_functions(functions)
        , m_resourceRoot(std::move(resourceRoot))
    {
    }

    void setEnabled(bool enabled) override { m_enabled = enabled; }
    bool isEnabled() const override { return m_enabled; }
    bool isGpuStageAvailable() const override { return m_enabled && m_functions.setOrientation; }

    bool processGpuStage(effects::runtime::EffectGpuFrameContext& context, const AnalysisInput& input,
                         const effects::runtime::GpuFrameView& view, effects::runtime::GpuFrameView& output,
                         QString& error) override;
    EffectStageResult processFrame(const AnalysisInput& input, const cv::Mat& bgr) override;

    int statusCode() const override { return m_statusCode; }
    QString phase() const override { return m_phase; }

    void reset() override;
    void releaseSharedRenderer() override;

private:
    EffectRenderer& rendererFor(std::uint64_t contextEpoch);

    EffectSdkFunctions m_functions;
    QString m_resourceRoot;
    bool m_enabled = true;
    int m_statusCode = 0;
    QLatin1StringView m_phase = kInitializationPhase;
    std::optional<EffectRenderer> m_sharedRenderer;
    std::uint64_t m_sharedContextEpoch = 0;
};

} // namespace rerovo_vuz::bytedance_cv
