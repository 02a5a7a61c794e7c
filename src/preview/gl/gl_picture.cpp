/*
 * Uploads NV12 frames into a brightness texture and a half-size colour texture, and draws them as
 * a textured quad. GlPicture owns these two textures, while GlPictureRenderer owns the program,
 * the quad and an optional background texture. Its create() ties the samplers to fixed texture
 * units, to which draw() and GlPicture::bind() later attach the textures. A picture must have been
 * uploaded before it is drawn, because bind() dereferences both of its textures.
 */
#include "preview/gl/gl_picture.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLPixelTransferOptions>

#include <utility>

namespace rerovo_vuz {
namespace {

enum TextureUnit { YUnit, UvUnit, BackgroundUnit };

std::unique_ptr<QOpenGLTexture> newTexture(QOpenGLTexture::TextureFormat format, QSize size)
{
    auto texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
    texture->setFormat(format);
    texture->setSize(size.width(), size.height());
    texture->setAutoMipMapGenerationEnabled(false);
    texture->setMinMagFilters(QOpenGLTexture::Linear, QOpenGLTexture::Linear);
    texture->setWrapMode(QOpenGLTexture::ClampToEdge);
    // The format and size must be set by now and cannot change afterwards, so another size needs
    // another texture.
    texture->allocateStorage();
    return texture;
}

void fill(QOpenGLTexture& texture, QOpenGLTexture::PixelFormat format, const void* pixels)
{
    // Rows are packed, whereas OpenGL expects each to start on a multiple of four bytes.
    QOpenGLPixelTransferOptions packed;
    // With an alignment of 4, a row of 642 bytes would be read as 644, and each further row would
    // slip by two more bytes.
    packed.setAlignment(1);
    texture.setData(format, QOpenGLTexture::UInt8, pixels, &packed);
}

} // namespace

void GlPicture::upload(const QByteArray& nv12, QSize size)
{
    // Halves are rounded down: 5 by 3 pixels have 2 by 1 colour samples.
    const QSize uvSize(size.width() / 2, size.height() / 2);
    if (std::exchange(m_size, size) != size) {
        m_yTexture = newTexture(QOpenGLTexture::R8_UNorm, size);
        // A picture one pixel wide or high has no colour samples, but bind() still needs a
        // texture, so each side is at least 1.
        m_uvTexture = newTexture(QOpenGLTexture::RG8_UNorm, uvSize.expandedTo({1, 1}));
    }
    fill(*m_yTexture, QOpenGLTexture::Red, nv12.constData());
    // The colour samples follow the brightness plane: at 640 by 480 they start at byte 307200.
    // Widening before the multiplication keeps a large size from overflowing an int.
    if (!uvSize.isEmpty())
        fill(*m_uvTexture, QOpenGLTexture::RG, nv12.constData() + qsizetype{size.width()} * size.height());
}

void GlPicture::bind() const
{
    m_uvTexture->bind(UvUnit);
    m_yTexture->bind(YUnit);
}

bool GlPictureRenderer::create(PreviewKind kind)
{
    if (!m_pipeline.create("gl_video.vert", kind == PreviewKind::SingleView ? "gl_single.frag" : "gl_compositor.frag"))
        return false;

    const QOpenGLVertexArrayObject::Binder quad(&m_pipeline.vertexArray);
    m_pipeline.vertexBuffer.bind();
    m_pipeline.vertexBuffer.allocate(kQuadVertices.data(), sizeof kQuadVertices);

    QOpenGLShaderProgram& shaders = m_pipeline.shaders;
    // Uniforms can only be set on the bound program. It keeps the sampler units, so setting them
    // once is enough.
    shaders.bind();
    shaders.enableAttributeArray("aPos");
    shaders.setAttributeBuffer("aPos", GL_FLOAT, 0, 2, kQuadStride);
    shaders.enableAttributeArray("aTexCoord");
    shaders.setAttributeBuffer("aTexCoord", GL_FLOAT, kQuadUvOffset, 2, kQuadStride);
    shaders.setUniformValue("yTexture", GLint{YUnit});
    shaders.setUniformValue("uvTexture", GLint{UvUnit});
    shaders.setUniformValue("chromaBackgroundTexture", GLint{BackgroundUnit});
    shaders.release();
    return true;
}

void GlPictureRenderer::setBackground(const QImage& image)
{
    // A null image changes nothing, so the last background stays. For others the exchange stores
    // the new key while comparing the old one, so passing the same image for every frame costs no
    // upload.
    if (image.isNull() || std::exchange(m_backgroundCacheKey, image.cacheKey()) == image.cacheKey())
        return;
    m_backgroundTexture = newTexture(QOpenGLTexture::RGBA8_UNorm, image.size());
    // Reads four bytes per pixel, red first, so the image must already be laid out that way.
    fill(*m_backgroundTexture, QOpenGLTexture::RGBA, image.constBits());
}

void GlPictureRenderer::draw(const GlPicture& picture, const UniformWords& words)
{
    m_pipeline.shaders.bind();
    m_pipeline.shaders.setUniformValueArray("p", words.data(), static_cast<int>(words.size()));
    if (m_backgroundTexture)
        m_backgroundTexture->bind(BackgroundUnit);
    picture.bind();

    const QOpenGLVertexArrayObject::Binder quad(&m_pipeline.vertexArray);
    QOpenGLContext::currentContext()->functions()->glDrawArrays(GL_TRIANGLE_STRIP, 0, kQuadVertexCount);
    m_pipeline.shaders.release();
}

} // namespace rerovo_vuz
