/*
 * Gives one stage a GL context of its own and runs its steps there. On the first call run() builds
 * the context, the quad, the framebuffer and the two input textures, then it makes the context
 * current around the work. Uploading, drawing and reading back all rely on the context that run()
 * holds current.
 */
#include "effects/gl/private_context.h"

#include "effects/gl/angle_loader.h"
#include "effects/gl/driver_exit.h"
#include "effects/stage_status.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

constexpr TextureFormat kLuminanceTexture{GL_LUMINANCE, GL_LUMINANCE, 1};
constexpr TextureFormat kLuminanceAlphaTexture{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2};

} // namespace

PrivateGlContext::PrivateGlContext(QString contextFailed, QString makeCurrentFailed)
    : m_contextFailed(std::move(contextFailed))
    , m_makeCurrentFailed(std::move(makeCurrentFailed))
{
}

bool PrivateGlContext::run(const Step& setUp, const Step& work, QString& status)
{
    // `setUp` can fail after the context is initialised, so the kept failure is tested first;
    // isInitialised() alone would let `work` run on an unfinished setup.
    if (!m_buildFailure && !m_context.isInitialised() && !build(setUp, status))
        m_buildFailure = status;
    if (m_buildFailure)
        return fail(status, *m_buildFailure);

    const BEF::CurrentContext current(m_context);
    return current ? work(status) : fail(status, m_makeCurrentFailed);
}

bool PrivateGlContext::uploadNv12(const Nv12Picture& picture)
{
    if (!picture.isValid())
        return false;
    // Only ES 3 can skip the padding of rows, and only by whole texels.
    const bool uploadable =
        picture.stride == picture.width || (m_context.glesMajorVersion() > 2 && picture.stride % 2 == 0);
    // The chroma plane has two bytes to a texel, so an odd stride, such as 1291 for a width of
    // 1280, is no whole number of texels and takes the copy.
    const Nv12Picture source = uploadable ? picture : repacked(picture);
    return m_luma.upload(source.size(), source.data, source.stride)
        && m_chroma.upload(source.size() / 2, source.chroma(), source.stride);
}

bool PrivateGlContext::drawInto(GlTexture& target, QSize size)
{
    const bool complete = target.resize(size) && m_framebuffer.drawInto(target);
    return noGlError() && complete;
}

void PrivateGlContext::useWithInput(const GlProgram& program) const
{
    m_luma.bind(0);
    m_chroma.bind(1);
    program.use();
    program.set("rgbaInput", false);
    program.set("yTexture", 0);
    program.set("uvTexture", 1);
    // A luminance-alpha texel samples as (L, L, L, A), which puts the second chroma byte in alpha
    // and not in green.
    program.set("nv12UvInRg", false);
}

QByteArray PrivateGlContext::read(QSize size)
{
    QByteArray texels(qsizetype{4} * size.width() * size.height(), Qt::Uninitialized);
    gl.ReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    if (!std::exchange(m_hasDrawn, true))
        overtakeDriverExitHandlers();
    return noGlError() ? texels : QByteArray();
}

bool PrivateGlContext::build(const Step& setUp, QString& status)
{
    if (!ensureAngleLoaded() || !m_context.initGLContext())
        return fail(status, m_contextFailed);
    const BEF::CurrentContext current(m_context);
    if (!current)
        return fail(status, m_contextFailed);

    m_quad = FullscreenQuad::create();
    m_framebuffer = GlFramebuffer::create();
    m_luma = GlTexture::create(kLuminanceTexture);
    m_chroma = GlTexture::create(kLuminanceAlphaTexture);
    return setUp(status);
}

Nv12Picture PrivateGlContext::repacked(const Nv12Picture& picture)
{
    m_repackBuffer.resize(nv12ByteCount(picture.width, picture.height));
    // Takes the luma rows and then half as many chroma rows, so a height of 4 gives 6 rows.
    for (std::ptrdiff_t row = 0; row < picture.height * 3 / 2; ++row)
        std::copy_n(picture.data + row * picture.stride, picture.width, m_repackBuffer.data() + row * picture.width);
    // Points into m_repackBuffer, so it holds until the next repack.
    return {m_repackBuffer.data(), picture.width, picture.height, picture.width};
}

} // namespace rerovo_vuz
