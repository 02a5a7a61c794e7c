#pragma once

#include "effects/gpu_chain.h"

#include <memory>
#include <optional>

namespace rerovo_vuz::bytedance_cv {

/// Turns one frame and its request into one NV12 frame: camera orientation, beauty, green screen, colour table, then
/// the final flip and rotation.
///
/// The stages run as one chain on the GPU when they can. A frame that the chain fails on takes the stages' CPU roads,
/// and a GPU fault switches the GPU off for good. Beauty has no CPU road: when it cannot run, it is bypassed until
/// retryBeauty(). Created, used and destroyed on one thread.
class EffectPipeline {
public:
    EffectPipeline() = default;
    EffectPipeline(const EffectPipeline&) = delete;
    EffectPipeline& operator=(const EffectPipeline&) = delete;
    ~EffectPipeline();

    /// There is no beauty until this is called, which may be done once.
    void setSession(std::unique_ptr<EffectSession> session) { m_session = std::move(session); }

    /// `bgr` is the same frame, and is used only when the input has no NV12.
    EffectStageResult process(const AnalysisInput& input, const cv::Mat& bgr);
    /// The same without beauty. Gives the frame back even when nothing else is asked of it.
    EffectStageResult processBypass(const AnalysisInput& input, const cv::Mat& bgr, const QString& reason);
    /// Only the camera orientation and the final transform.
    EffectStageResult renderLightPreview(const AnalysisInput& input);

    /// For another camera. A failure of beauty or of the GPU is remembered.
    void reset();
    void retryBeauty();
    void disableGpu();
    bool isGpuDisabled() const { return m_gpuDisabled; }
    void setChromaSessionEnabled(bool enabled);
    void setSdkStageEnabled(bool enabled);

private:
    struct Run;

    struct BeautyFailure {
        QString reason;
        QString phase;
        int code = 0;
    };

    /// A size that the GPU refused says nothing about frames of another size, or under other settings.
    struct RefusedFrames {
        cv::Size size;
        std::uint64_t revision = 0;

        static RefusedFrames like(const AnalysisInput& input, const cv::Mat& bgr);
        bool operator==(const RefusedFrames&) const = default;
    };

    bool mayRotateOnGpu(const AnalysisInput& input) const;
    EffectStageResult runStages(Run& run);
    EffectStageResult transformOnly(Run& run);
    bool runOnGpu(Run& run);
    void noteGpuFailure(Run& run, const GpuChain::Outcome& outcome);
    EffectStageResult runOnCpu(Run& run);
    bool keyOnCpu(Run& run);
    bool filterOnCpu(Run& run);
    void giveUpGpuAfter(const QString& status);

    void latchBeautyFailure(BeautyFailure failure);
    void forgetSizeRefusal();
    EffectStageResult bypassBeautyFailure(const AnalysisInput& input, const cv::Mat& bgr);

    std::unique_ptr<EffectSession> m_session;
    GpuChain m_gpu;
    LutFilterStage m_lut;
    ChromaKeyStage m_chroma;

    std::optional<BeautyFailure> m_beautyFailure;
    /// Set when m_beautyFailure holds only for these.
    std::optional<RefusedFrames> m_refusedFrames;
    bool m_gpuDisabled = false;
    bool m_sdkStageEnabled = true;
    bool m_chromaSessionEnabled = false;
};

} // namespace rerovo_vuz::bytedance_cv
