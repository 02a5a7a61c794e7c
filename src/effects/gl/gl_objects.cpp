/*
 * Wraps textures, framebuffers, buffers, fences and the full-screen quad in objects that own their
 * GL names. Their functions act on the calling thread's current context, so one must be current.
 * Texture storage comes with the first resize() or upload(), and the recorded size decides whether
 * later calls reuse it. Success is judged from the GL error flags, which noGlError() also clears.
 */
#include "effects/gl/gl_objects.h"

#include <algorithm>
#include <cstddef>

namespace rerovo_vuz {
namespace {

/// A driver may hold one flag of each kind, and a lost context may report an error for ever.
constexpr int kErrorKinds = 8;

struct Vertex {
    float position[2];
    float texCoord[2];
};

// In strip order, vertices 0-1-2 and 1-2-3 form two triangles that cover the whole target. Texture
// coordinate (0, 0) lies at the corner (-1, -1).
constexpr Vertex kQuadStrip[] = {{{-1, -1}, {0, 0}}, {{1, -1}, {1, 0}}, {{-1, 1}, {0, 1}}, {{1, 1}, {1, 1}}};

GLuint generate(void(GL_APIENTRYP generator)(GLsizei, GLuint*))
{
    GLuint name = 0;
    generator(1, &name);
    return name;
}

void feedAttribute(GLuint attribute, std::size_t offset)
{
    gl.EnableVertexAttribArray(attribute);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): GL takes an offset into the bound buffer as a pointer.
    gl.VertexAttribPointer(attribute, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(offset));
}

} // namespace

// Also returns false for errors left by earlier calls, so a failure may stem from code that ran
// before the step being checked.
bool noGlError()
{
    int errors = 0;
    while (errors < kErrorKinds && gl.GetError() != GL_NO_ERROR)
        ++errors;
    return errors == 0;
}

GlTexture GlTexture::create(TextureFormat format)
{
    GlTexture texture;
    texture.m_handle = decltype(m_handle)(generate(gl.GenTextures));
    texture.m_format = format;
    gl.BindTexture(GL_TEXTURE_2D, texture.id());
    // The default minifying filter needs mipmaps, and without them the texture would be incomplete
    // and sample as black.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

bool GlTexture::resize(QSize size)
{
    // A null pointer only allocates, leaving the contents undefined. It never reaches the partial
    // update, which runs for an unchanged size.
    return size == m_size || specify(size, nullptr);
}

bool GlTexture::upload(QSize size, const void* pixels, int stride)
{
    // GL counts rows in texels: a stride of 5200 bytes at 4 bytes per texel gives 1300, which is
    // padded for a width of 1280. The stride must be a multiple of the texel size, as the division
    // drops any remainder.
    const int rowLength = stride / m_format.bytesPerTexel;
    const bool padded = rowLength != size.width();
    // The default alignment of 4 would misread tightly packed rows whose byte length is not a
    // multiple of 4.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // OpenGL ES 2 does not know this parameter, so it is touched only for padded rows. It is reset
    // below because it would otherwise apply to later uploads.
    if (padded)
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    const bool uploaded = specify(size, pixels);
    if (padded)
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return uploaded;
}

bool GlTexture::specify(QSize size, const void* pixels)
{
    gl.BindTexture(GL_TEXTURE_2D, id());
    if (size == m_size) {
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), m_format.format, GL_UNSIGNED_BYTE,
                         pixels);
    } else {
        gl.TexImage2D(GL_TEXTURE_2D, 0, m_format.internalFormat, size.width(), size.height(), 0, m_format.format,
                      GL_UNSIGNED_BYTE, pixels);
    }
    // Left bound, a render target could be sampled by the very draw that fills it.
    gl.BindTexture(GL_TEXTURE_2D, 0);
    const bool specified = noGlError();
    // After a failure the size no longer matches, so the next upload of a real picture allocates
    // storage again instead of updating what may not exist.
    m_size = specified ? size : QSize(0, 0);
    return specified;
}

void GlTexture::bind(int unit) const
{
    // The unit stays active, so a later resize() or upload() replaces and then clears the binding
    // on this same unit.
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    gl.BindTexture(GL_TEXTURE_2D, id());
}

GlFramebuffer GlFramebuffer::create()
{
    GlFramebuffer framebuffer;
    framebuffer.m_handle = decltype(m_handle)(generate(gl.GenFramebuffers));
    return framebuffer;
}

bool GlFramebuffer::drawInto(const GlTexture& target) const
{
    // The framebuffer stays bound, and later draws go to this texture until another is bound. The
    // texture needs storage first, or the completeness check fails.
    gl.BindFramebuffer(GL_FRAMEBUFFER, m_handle.get());
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.id(), 0);
    gl.Viewport(0, 0, target.size().width(), target.size().height());
    return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

GlBuffer GlBuffer::create()
{
    GlBuffer buffer;
    buffer.m_handle = decltype(m_handle)(generate(gl.GenBuffers));
    return buffer;
}

GlFence GlFence::insert()
{
    GlFence fence;
    fence.m_handle = decltype(m_handle)(gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    return fence;
}

GlFence::State GlFence::wait(std::chrono::nanoseconds timeout) const
{
    // With no fence there is nothing to wait for.
    if (!*this)
        return State::Signalled;
    // A negative timeout becomes a plain poll; cast directly, -1 would turn into the largest
    // unsigned value.
    const auto nanoseconds = static_cast<GLuint64>(std::max(timeout, std::chrono::nanoseconds::zero()).count());
    // The flush sends the fence to the GPU; unflushed, it might never be signalled.
    switch (gl.ClientWaitSync(m_handle.get(), GL_SYNC_FLUSH_COMMANDS_BIT, nanoseconds)) {
    case GL_ALREADY_SIGNALED:
    case GL_CONDITION_SATISFIED:
        return State::Signalled;
    case GL_TIMEOUT_EXPIRED:
        return State::Running;
    default:
        return State::Failed;
    }
}

void GlFence::waitOnGpu() const
{
    // Returns at once and holds back only later GPU commands. It does not flush, so a fence from
    // another context must have been flushed there.
    if (*this)
        gl.WaitSync(m_handle.get(), 0, GL_TIMEOUT_IGNORED);
}

FullscreenQuad FullscreenQuad::create()
{
    FullscreenQuad quad;
    quad.m_vertices = GlBuffer::create();
    quad.m_vertices.bind(GL_ARRAY_BUFFER);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kQuadStrip, kQuadStrip, GL_STATIC_DRAW);
    // These stay set: nothing else is ever drawn in our contexts.
    feedAttribute(kPositionAttribute, offsetof(Vertex, position));
    feedAttribute(kTexCoordAttribute, offsetof(Vertex, texCoord));
    return quad;
}

void FullscreenQuad::draw() const
{
    // Left on, these could blend, discard or clip parts of the quad, and a masked channel would
    // keep its old values.
    for (const GLenum capability : {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST})
        gl.Disable(capability);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.DrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(std::size(kQuadStrip)));
}

} // namespace rerovo_vuz
