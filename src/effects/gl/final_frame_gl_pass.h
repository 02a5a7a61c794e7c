#pragma once

#include "effects/gl/gl_program.h"
#include "effects/gl/gpu_frame_context.h"
#include "frames/orientation.h"

namespace rerovo_vuz::effects::runtime {

/// Mirrors and rotates the picture at the end of the GPU chain. Both draws need an active frame, and leave it to the
/// caller to end it when they fail.
class FinalFrameGlPass {
public:
    /// From either kind of view into an RGBA target.
    bool drawRgba(EffectGpuFrameContext& context, const GpuFrameView& input, const OrientationTransform& transform,
                  GpuFrameView& output, QString& status);

    /// From the uploaded frame straight to the readback, without any colour conversion.
    bool drawPackedNv12(EffectGpuFrameContext& context, const GpuFrameView& input,
                        const OrientationTransform& transform, ReadbackMode mode, FrameTags tags,
                        Nv12Readback& delivered, QString& status);

private:
    GlProgram m_rgbaProgram;
    GlProgram m_packedProgram;
};

} // namespace rerovo_vuz::effects::runtime
