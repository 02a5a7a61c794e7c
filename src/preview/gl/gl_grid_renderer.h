#pragma once

#include "preview/gl/gl_picture.h"

#include <map>
#include <set>

namespace rerovo_vuz {

/// Everything that a compositor keeps in its OpenGL context, which must be current for all but releaseLater().
class GlGridRenderer {
public:
    [[nodiscard]] bool create() { return m_renderer.create(PreviewKind::Compositor); }

    /// Empty until something is uploaded to it.
    GlPicture& picture(const QString& sourceId) { return m_pictures[sourceId]; }
    void draw(const GlPicture& picture, const UniformWords& words) { m_renderer.draw(picture, words); }

    void releaseLater(const QString& sourceId) { m_pendingTextureReleases.insert(sourceId); }
    void releasePendingTextures()
    {
        for (const QString& sourceId : m_pendingTextureReleases)
            m_pictures.erase(sourceId);
        m_pendingTextureReleases.clear();
    }

private:
    GlPictureRenderer m_renderer;
    std::map<QString, GlPicture> m_pictures;
    std::set<QString> m_pendingTextureReleases;
};

} // namespace rerovo_vuz
