/*
 * Draws a frame through one of two shaders that share the same mirroring and rotation uniforms.
 * One draw fills an RGBA target that is handed back as a view; the other packs NV12 and goes on to
 * the readback. Both validate the input, make sure of the program, bind target and input, and only
 * then set uniforms and draw.
 */
#include "effects/gl/final_frame_gl_pass.h"

#include "effects/stage_status.h"

namespace rerovo_vuz::effects::runtime {
namespace {

// Builds the program on first use and keeps it; after a failed build the next call tries again.
// The epoch is checked first because building needs a current context.
bool ensureProgram(const EffectGpuFrameContext& context, GlProgram& program, const char* shader, const char* failure,
                   QString& status)
{
    if (context.contextEpoch() == 0)
        return fail(status, "final_frame_gl_context_inactive");
    if (!program.isUsable())
        program = GlProgram::build(shader);
    return program.isUsable() || fail(status, failure);
}

QSize transformedSize(QSize size, const OrientationTransform& transform)
{
    // A quarter turn swaps the sides: 1280x720 at 90 or 270 degrees becomes 720x1280, while 0 and
    // 180 keep it.
    return normalizeRightAngle(transform.rotation) % 180 == 0 ? size : size.transposed();
}

// glUniform calls act on the program in use, so useWithInput() must have succeeded before this.
bool drawTransformed(EffectGpuFrameContext& context, const GlProgram& program, const OrientationTransform& transform)
{
    program.set("flipHorizontal", transform.flipHorizontal);
    program.set("flipVertical", transform.flipVertical);
    program.set("rotationDegrees", normalizeRightAngle(transform.rotation));
    return context.drawFullscreenQuad() && noGlError();
}

} // namespace

bool FinalFrameGlPass::drawRgba(EffectGpuFrameContext& context, const GpuFrameView& input,
                                const OrientationTransform& transform, GpuFrameView& output, QString& status)
{
    if (!input.isValid())
        return fail(status, "final_frame_gl_input_invalid");
    if (!ensureProgram(context, m_rgbaProgram, "final_rgba.frag", "final_frame_gl_shader_failed", status)
        || !context.acquireRgbaTarget(input, transformedSize(input.size(), transform), output, status)
        || !context.useWithInput(m_rgbaProgram, input, status))
        return false;
    if (!drawTransformed(context, m_rgbaProgram, transform))
        return fail(status, "final_frame_gl_draw_failed");
    return succeed(status);
}

bool FinalFrameGlPass::drawPackedNv12(EffectGpuFrameContext& context, const GpuFrameView& input,
                                      const OrientationTransform& transform, ReadbackMode mode, FrameTags tags,
                                      Nv12Readback& delivered, QString& status)
{
    // Cleared ahead of every check, so a failed call cannot leave an earlier frame in the caller's
    // hands.
    delivered = {};
    if (!input.isValid() || input.kind() != GpuFrameView::Kind::Nv12)
        return fail(status, "final_frame_gl_direct_input_invalid");
    const QSize size = transformedSize(input.size(), transform);
    if (!ensureProgram(context, m_packedProgram, "final_packed.frag", "final_frame_gl_packed_shader_failed", status)
        || !context.bindNv12Target(size, status) || !context.useWithInput(m_packedProgram, input, status))
        return false;
    m_packedProgram.set("outputSize", size);
    if (!drawTransformed(context, m_packedProgram, transform))
        return fail(status, "final_frame_gl_packed_draw_failed");
    return context.readPackedNv12(size, mode, tags, delivered, status);
}

} // namespace rerovo_vuz::effects::runtime
