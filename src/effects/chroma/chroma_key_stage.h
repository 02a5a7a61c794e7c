#pragma once

#include "effects/effect_frames.h"
#include "effects/gl/gpu_frame_context.h"

#include <array>
#include <functional>

namespace rerovo_vuz::bytedance_cv {

/// NV12 from the GPU keyer, premultiplied RGBA from the CPU engine.
struct ChromaKeyStageResult : StageFrame {
    /// Why the GPU keyer was not used.
    QString reason;
    int errorCode = 0;
};

/// What ChromaKeyStage::prepareShared() hands to ChromaKeyStage::processShared().
struct PreparedChromaKey {
    std::uint8_t keyRed = 0;
    std::uint8_t keyGreen = 255;
    std::uint8_t keyBlue = 0;
    bool backgroundEnabled = false;
    bool prepared = false;
};

/// Changes a colour as the stages ahead of the key change it. False when it cannot.
using KeyColorTransform = std::function<bool(std::array<int, 3>& rgb)>;

/// The green screen. Used on its pipeline's thread.
class ChromaKeyStage {
public:
    /// Whether processNv12() may use a GL context of its own.
    void setGpuEnabled(bool enabled) { m_gpuEnabled = enabled; }
    /// Forgets the tracked key colour and the background.
    void reset();

    ChromaKeyStageResult processNv12(const AnalysisInput& input, const Nv12Picture& picture);
    ChromaKeyStageResult processBgr(const AnalysisInput& input, const cv::Mat& bgr);

    /// Finds the key colour for a frame of the GPU chain. What it learnt stays provisional until syncGpuKeyColor() or
    /// resetGpuState().
    bool prepareShared(const AnalysisInput& input, const Nv12Picture& picture, const std::string& placement,
                       const KeyColorTransform& transform, PreparedChromaKey& prepared, QString& status);
    /// Draws inside the frame that `context` has begun.
    bool processShared(effects::runtime::EffectGpuFrameContext& context, const effects::runtime::GpuFrameView& input,
                       const PreparedChromaKey& prepared, effects::runtime::GpuFrameView& output, QString& status);
    /// The chain took the frame.
    void syncGpuKeyColor();
    /// The chain did not take the frame. Harmless when nothing was prepared.
    void resetGpuState();

private:
    bool m_gpuEnabled = true;
};

} // namespace rerovo_vuz::bytedance_cv
