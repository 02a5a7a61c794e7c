#pragma once

#include "effects/effect_frames.h"
#include "effects/gl/gpu_frame_context.h"
#include "effects/gl/private_context.h"
#include "effects/lut/cube_lut.h"

namespace rerovo_vuz::bytedance_cv {

using LutFilterStageResult = StageFrame;

/// Draws a colour table, in the GPU chain or in a context of its own. Intensities run from 0 to 1. Used on its
/// pipeline's thread.
class LutFilterGL {
public:
    /// In its own context. Gives RGBA.
    LutFilterStageResult processNv12(const CubeLut& lut, float intensity, const Nv12Picture& picture);
    /// Draws inside the frame that `context` has begun.
    bool processShared(effects::runtime::EffectGpuFrameContext& context, const CubeLut& lut, float intensity,
                       const effects::runtime::GpuFrameView& input, effects::runtime::GpuFrameView& output,
                       QString& status);
    /// The next draw brings another table.
    void invalidateLut();

private:
    /// What it takes to draw in one context.
    struct Resources {
        GlProgram program;
        GlTexture table;
        bool tableUploaded = false;

        bool buildProgram(const char* logPrefix);
        bool upload(const CubeLut& lut);
        /// The program must be in use.
        void setUniforms(const CubeLut& lut, float intensity) const;
    };

    bool ensureSharedResources(const CubeLut& lut, QString& status);

    PrivateGlContext m_ownContext{"lut_filter_gl_context_failed", "lut_filter_gl_make_current_failed"};
    Resources m_own;
    GlTexture m_ownTarget;
    Resources m_shared;
};

} // namespace rerovo_vuz::bytedance_cv
