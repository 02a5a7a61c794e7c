#pragma once

#include "effects/chroma/chroma_key_gl.h"
#include "effects/chroma/cpu/chroma_key_cpu_engine.h"

namespace rerovo_vuz::bytedance_cv {

/// NV12 from the GPU keyer, premultiplied RGBA from the CPU engine.
struct ChromaKeyStageResult : StageFrame {
    /// Why the GPU keyer was not used.
    QString reason;
    int errorCode = 0;
};

/// The green screen. It has two keyers, and hands the colour that one has tracked to the other, so that no frame goes
/// out unkeyed when the work moves between them. Used on its pipeline's thread.
class ChromaKeyStage {
public:
    /// Whether processNv12() may use a GL context of its own.
    void setGpuEnabled(bool enabled) { m_gpuEnabled = enabled; }
    /// Forgets the tracked key colour and the background.
    void reset();

    ChromaKeyStageResult processNv12(const AnalysisInput& input, const Nv12Picture& picture);
    /// Always on the CPU.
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
    void resetGpuState() { m_gpuKeyer.rollbackKeyState(); }

private:
    ChromaKeyStageResult endRun();
    void beginFrame(const AnalysisInput& input, QSize size);
    void applyEngineParams(const GreenScreenSettings& settings);
    void offerEngineKeyToGpu();
    ChromaKeyStageResult keyOnCpu(const AnalysisInput& input, const ChromaKeyFrame& frame);
    void compositeRows(ImageView<Rgba8> keyed) const;

    bool m_gpuEnabled = true;
    ChromaKeyGL m_gpuKeyer;
    ChromaKeyCpuEngine m_engine;
    /// Of the previous frame. Invalid at the start of a run.
    QSize m_lastUprightSize;

    /// For the CPU engine.
    BackgroundImage m_background;
    /// Shared with the last result, and written over once that has gone.
    QByteArray m_keyed;
};

} // namespace rerovo_vuz::bytedance_cv
