#pragma once

#include "effects/gl/gl_program.h"
#include "effects/nv12_picture.h"

#include <functional>
#include <optional>
#include <vector>

namespace rerovo_vuz {

/// A context in which one stage works alone, from upload to readback, when the GPU chain has given a frame up. It
/// needs no more than ES 2, and every object made in it ends with it. Used by one thread.
class PrivateGlContext {
public:
    /// Runs with the context current, and names its outcome in `status`.
    using Step = std::function<bool(QString& status)>;

    /// The statuses to give when the context cannot be built, and when it cannot be made current later on.
    PrivateGlContext(QString contextFailed, QString makeCurrentFailed);

    /// The first call builds the context and runs `setUp` ahead of `work`. When either of those two fails, every later
    /// call gives the same status at once.
    bool run(const Step& setUp, const Step& work, QString& status);

    // The rest is for the steps.

    bool uploadNv12(const Nv12Picture& picture);
    /// Gives `target` that size, and sends draws to it.
    bool drawInto(GlTexture& target, QSize size);
    /// Puts `program` to use with the uploaded picture as the planes of nv12_planes.glsl, on units 0 and 1.
    void useWithInput(const GlProgram& program) const;
    void drawFullscreenQuad() const { m_quad.draw(); }
    /// The RGBA texels of the target, which has that size. Empty after any GL error since the last upload.
    QByteArray read(QSize size);

private:
    bool build(const Step& setUp, QString& status);
    Nv12Picture repacked(const Nv12Picture& picture);

    const QString m_contextFailed;
    const QString m_makeCurrentFailed;
    BEF::BEFEffectGLContext m_context;
    std::optional<QString> m_buildFailure;
    bool m_hasDrawn = false;

    FullscreenQuad m_quad;
    GlFramebuffer m_framebuffer;
    GlTexture m_luma;
    GlTexture m_chroma;
    std::vector<std::uint8_t> m_repackBuffer;
};

} // namespace rerovo_vuz
