#pragma once

#include "effects/chroma/background_image.h"
#include "effects/chroma/gpu_key_color.h"
#include "effects/chroma/key_settings.h"
#include "effects/chroma/key_timings.h"
#include "effects/effect_frames.h"
#include "effects/gl/gpu_frame_context.h"
#include "effects/gl/nv12_encoder.h"
#include "effects/gl/private_context.h"

namespace rerovo_vuz::bytedance_cv {

/// What prepareShared() hands to processShared().
struct PreparedChromaKey {
    KeyColors colors;
    KeyControls controls;
    bool backgroundEnabled = false;
    bool prepared = false;
};

/// Keys on the GPU, in the chain or in a context of its own. Used on its pipeline's thread.
class ChromaKeyGL {
public:
    /// In its own context, from NV12 to NV12. Without a background, a checkerboard shows through.
    StageFrame processNv12(const AnalysisInput& input, const Nv12Picture& picture);

    /// Finds the key colour and loads the background, without a GL call. What it learnt stays provisional, and it
    /// refuses to run again, until commitKeyState() or rollbackKeyState().
    bool prepareShared(const AnalysisInput& input, const Nv12Picture& picture, const std::string& placement,
                       const KeyColorTransform& transform, PreparedChromaKey& prepared, QString& status);
    /// Draws inside the frame that `context` has begun.
    bool processShared(effects::runtime::EffectGpuFrameContext& context, const effects::runtime::GpuFrameView& input,
                       const PreparedChromaKey& prepared, effects::runtime::GpuFrameView& output, QString& status);
    void commitKeyState() { m_keyColor.commit(); }
    void rollbackKeyState() { m_keyColor.rollback(); }

    /// Counts a colour from elsewhere as confirmed.
    void seedKeyColor(Rgb8 color) { m_keyColor.seed(color); }
    std::optional<Rgb8> trackedKeyColor() const { return m_keyColor.tracked(); }
    /// Forgets the key colour and the background, and keeps its GL objects.
    void reset();

private:
    /// One context's copy of the background.
    struct BackgroundTexture {
        GlTexture texture;
        std::uint64_t revision = 0;

        /// Starts out black, because a sampler needs a picture even while it is not read.
        bool create();
        bool update(const BackgroundImage& image, QSize size);
    };

    struct OwnResources {
        GlProgram program;
        Nv12Encoder encoder;
        BackgroundTexture background;
        GlTexture keyedTarget;
        GlTexture packedTarget;
    };

    struct SharedResources {
        GlProgram nv12Program;
        GlProgram rgbaProgram;
        BackgroundTexture background;
    };

    bool createOwnResources(QString& status);
    bool keyInOwnContext(const AnalysisInput& input, const Nv12Picture& picture, QByteArray& nv12,
                         KeyTimings::Frame& times, QString& status);
    bool drawOwnPasses(const PreparedChromaKey& key, QSize size);
    bool ensureSharedResources(QString& status);
    bool loadBackground(const AnalysisInput& input, QSize size);
    PreparedChromaKey prepareKey(const AnalysisInput& input, const Nv12Picture& picture,
                                 const KeyColorTransform& transform);

    GpuKeyColor m_keyColor;
    /// Where in the chain the key colour was learnt; empty before the first frame there.
    std::string m_placement;
    BackgroundImage m_background;

    PrivateGlContext m_ownContext{"chroma_gl_context_failed", "chroma_gl_make_current_failed"};
    OwnResources m_own;
    KeyTimings m_timings;
    SharedResources m_shared;
};

} // namespace rerovo_vuz::bytedance_cv
