#pragma once

#include "effects/lut/lut_filter_gl.h"

#include <optional>

namespace rerovo_vuz::bytedance_cv {

/// Blends a picture with its image under a colour table from a `.cube` file. Used on its pipeline's thread.
class LutFilterStage {
public:
    /// Whether processNv12() may use a GL context of its own.
    void setGpuEnabled(bool enabled) { m_gpuEnabled = enabled; }

    /// Readies the table for processShared().
    bool prepareForPipeline(const std::string& path, QString& status) { return prepare(path, status); }
    /// Draws inside the frame that `context` has begun.
    bool processShared(effects::runtime::EffectGpuFrameContext& context, float intensity,
                       const effects::runtime::GpuFrameView& input, effects::runtime::GpuFrameView& output,
                       QString& status);

    /// Only a bad picture gives an invalid result. After any other failure it comes back unchanged, with that status.
    LutFilterStageResult processNv12(const std::string& path, float intensity, const Nv12Picture& picture);

private:
    bool prepare(const std::string& path, QString& status);
    bool isPrepared() const { return m_lut.size != 0; }
    LutFilterStageResult filterOnCpu(float intensity, const Nv12Picture& picture);

    bool m_gpuEnabled = true;
    /// Where m_lut came from.
    std::string m_path;
    CubeLut m_lut;
    /// m_lut made ready for the CPU, once a picture needs it.
    std::optional<CpuCubeLut> m_cpuLut;
    LutFilterGL m_gl;
    /// Kept for its storage.
    cv::Mat m_bgr;
};

} // namespace rerovo_vuz::bytedance_cv
