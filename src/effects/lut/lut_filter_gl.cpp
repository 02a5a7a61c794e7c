/*
 * Draws a picture through a colour table with one shader, either in a context of its own or inside
 * a frame already under way. Both paths take the same steps: build the program, upload the table
 * laid out flat as a texture, and set the uniforms once the program is in use. processNv12() reads
 * its result back into memory, while processShared() leaves it in the target it acquired. An
 * uploaded table is kept until invalidateLut(), so that call must come between two different
 * tables.
 */
#include "effects/lut/lut_filter_gl.h"

#include "effects/stage_status.h"

#include <cmath>
#include <iostream>

namespace rerovo_vuz::bytedance_cv {
namespace {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

constexpr int kTableUnit = 2;

/// RGBA texels: a row for each green, holding a run of reds for each blue.
std::vector<std::uint8_t> atlasOf(const CubeLut& lut)
{
    std::vector<std::uint8_t> atlas;
    atlas.reserve(lut.entries.size() * 4);
    for (int green = 0; green < lut.size; ++green) {
        for (int blue = 0; blue < lut.size; ++blue) {
            for (int red = 0; red < lut.size; ++red) {
                // Red runs fastest in the entries, then green, then blue. With 33 grid points, red
                // 2, green 1 and blue 3 are entry 2 + 33 * (1 + 33 * 3) = 3302, which lands in row
                // 1 at column 3 * 33 + 2 = 101.
                const CubeLut::Entry& entry = lut.entries[red + lut.size * (green + lut.size * blue)];
                // The parser lets values outside 0..1 through, but a byte can't hold them, so they
                // are clamped before the cast. 0.5 gives 127.5, which is rounded to 128.
                for (const float value : {entry[0], entry[1], entry[2], 1.0f})
                    atlas.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)));
            }
        }
    }
    return atlas;
}

} // namespace

bool LutFilterGL::Resources::buildProgram(const char* logPrefix)
{
    std::string log;
    program = GlProgram::build("lut_filter.frag", {}, &log);
    if (!program.isUsable())
        std::cerr << logPrefix + log + '\n';
    return program.isUsable();
}

bool LutFilterGL::Resources::upload(const CubeLut& lut)
{
    const QSize size(lut.size * lut.size, lut.size);
    // Once the flag is set, `lut` is not looked at. A failed upload leaves the flag clear, so the
    // next draw tries again.
    tableUploaded = tableUploaded || table.upload(size, atlasOf(lut).data(), size.width() * 4);
    return tableUploaded;
}

void LutFilterGL::Resources::setUniforms(const CubeLut& lut, float intensity) const
{
    table.bind(kTableUnit);
    program.set("lutTexture", kTableUnit);
    program.set("lutSize", static_cast<float>(lut.size));
    program.set("domainMin", lut.domainMin[0], lut.domainMin[1], lut.domainMin[2]);
    program.set("domainMax", lut.domainMax[0], lut.domainMax[1], lut.domainMax[2]);
    program.set("intensity", intensity);
}

LutFilterStageResult LutFilterGL::processNv12(const CubeLut& lut, float intensity, const Nv12Picture& picture)
{
    const auto setUp = [&](QString& status) {
        m_own.table = GlTexture::create(kRgbaTexture);
        m_ownTarget = GlTexture::create(kRgbaTexture);
        return m_own.buildProgram("[LutFilterGL] shader error: ") || fail(status, "lut_filter_gl_shader_failed");
    };
    QByteArray rgba;
    const auto filter = [&](QString& status) {
        if (!m_ownContext.drawInto(m_ownTarget, picture.size()) || !m_ownContext.uploadNv12(picture)
            || !m_own.upload(lut))
            return fail(status, "lut_filter_gl_upload_failed");
        m_ownContext.useWithInput(m_own.program);
        m_own.setUniforms(lut, intensity);
        m_ownContext.drawFullscreenQuad();
        rgba = m_ownContext.read(picture.size());
        return !rgba.isEmpty() || fail(status, "lut_filter_gl_readback_failed");
    };

    QString status;
    if (!m_ownContext.run(setUp, filter, status))
        return StageFrame::failed(status);
    return {std::move(rgba), picture.width, picture.height, FramePixelFormat::Rgba, true, "ok_gl_lut_filter"};
}

bool LutFilterGL::processShared(EffectGpuFrameContext& context, const CubeLut& lut, float intensity,
                                const GpuFrameView& input, GpuFrameView& output, QString& status)
{
    if (!input.isValid())
        return fail(status, "lut_filter_gl_shared_input_invalid");
    if (context.contextEpoch() == 0)
        return fail(status, "lut_filter_gl_shared_context_inactive");
    if (!ensureSharedResources(lut, status) || !context.acquireRgbaTarget(input, output, status)
        || !context.useWithInput(m_shared.program, input, status))
        return false;

    m_shared.setUniforms(lut, intensity);
    // Kept rather than returned at once, so that the state below is reset after a failed draw too.
    const bool drawn = context.drawFullscreenQuad() && noGlError();
    // The next stage of the chain, or the effect library in its shared context, would otherwise find the table on a
    // unit that it samples without binding, and this program in use.
    gl.ActiveTexture(GL_TEXTURE0 + kTableUnit);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.UseProgram(0);
    return drawn ? succeed(status) : fail(status, "lut_filter_gl_shared_draw_failed");
}

// Only clears flags and makes no GL call. The textures stay, and each is written over at the next
// draw in its context.
void LutFilterGL::invalidateLut()
{
    m_own.tableUploaded = false;
    m_shared.tableUploaded = false;
}

bool LutFilterGL::ensureSharedResources(const CubeLut& lut, QString& status)
{
    if (!m_shared.program.isUsable() && !m_shared.buildProgram("[LutFilterGL] shared shader error: "))
        return fail(status, "lut_filter_gl_shared_shader_failed");
    if (!m_shared.table.isUsable()) {
        GlTexture table = GlTexture::create(kRgbaTexture);
        if (!noGlError() || !table.isUsable())
            return fail(status, "lut_filter_gl_shared_texture_failed");
        // Replaced only once the new texture is known to be usable. It holds no table yet,
        // whatever the flag said of the old one.
        m_shared.table = std::move(table);
        m_shared.tableUploaded = false;
    }
    return m_shared.upload(lut) || fail(status, "lut_filter_gl_shared_lut_upload_failed");
}

} // namespace rerovo_vuz::bytedance_cv
