#pragma once

#include "preview/gl/gl_pipeline.h"
#include "preview/picture_settings.h"
#include "preview/shader_files.h"

#include <QOpenGLTexture>

#include <memory>

// Both classes need their context current for their whole life.

namespace rerovo_vuz {

/// The two textures of an NV12 frame.
class GlPicture {
public:
    /// Keeps the textures while the size stays. `nv12` must hold a whole frame.
    void upload(const QByteArray& nv12, QSize size);
    /// To the texture units 0 and 1.
    void bind() const;

    /// Empty before the first upload.
    QSize size() const { return m_size; }

private:
    QSize m_size;
    std::unique_ptr<QOpenGLTexture> m_yTexture;
    std::unique_ptr<QOpenGLTexture> m_uvTexture;
};

/// Draws pictures over the whole viewport.
class GlPictureRenderer {
public:
    [[nodiscard]] bool create(PreviewKind kind);

    /// Uploads the image only when it is another one than the last.
    void setBackground(const QImage& image);
    void draw(const GlPicture& picture, const UniformWords& words);

private:
    GlPipeline m_pipeline;
    std::unique_ptr<QOpenGLTexture> m_backgroundTexture;
    qint64 m_backgroundCacheKey = 0;
};

} // namespace rerovo_vuz
