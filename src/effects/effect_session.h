#pragma once

#include "effects/effect_frames.h"
#include "effects/gl/gpu_frame_context.h"

namespace rerovo_vuz::bytedance_cv {

/// The phases in which beauty can fail, as the state document names them.
inline constexpr QLatin1StringView kInitializationPhase("initialization");
inline constexpr QLatin1StringView kRenderPhase("render");

/// The beauty stage of a pipeline. Used on that pipeline's thread.
class EffectSession {
public:
    virtual ~EffectSession() = default;

    virtual bool isBeautyRequested(const AnalysisInput& input) const { return input.beautyActive(); }

    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    /// Enabled, and able to work on a picture that has not been turned upright.
    virtual bool isGpuStageAvailable() const = 0;

    /// Draws inside the frame that `context` has begun.
    virtual bool processGpuStage(effects::runtime::EffectGpuFrameContext& context, const AnalysisInput& input,
                                 const effects::runtime::GpuFrameView& view, effects::runtime::GpuFrameView& output,
                                 QString& error) = 0;
    /// Stands in for the GPU stage while the session is not enabled.
    virtual EffectStageResult processFrame(const AnalysisInput& input, const cv::Mat& bgr) = 0;

    /// The SDK's answer to the last call, and the phase that this call belonged to.
    virtual int statusCode() const = 0;
    virtual QString phase() const = 0;

    /// The next frame comes from another camera.
    virtual void reset() = 0;
    /// Must be called while the frame context still exists.
    virtual void releaseSharedRenderer() = 0;
};

} // namespace rerovo_vuz::bytedance_cv
