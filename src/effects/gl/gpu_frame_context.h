#pragma once

#include "base/clock.h"
#include "effects/gl/gl_context.h"
#include "effects/gl/readback_ring.h"
#include "effects/nv12_picture.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace rerovo_vuz {
class GlProgram;
}

namespace rerovo_vuz::effects::runtime {

/// The GPU is still busy with earlier frames. Not a failure.
inline constexpr QLatin1StringView kReadbackPending("effect_gpu_readback_pending");
inline constexpr QLatin1StringView kGpuQuarantined("effect_gpu_quarantined");

/// Whether a status says that a picture's size cannot be packed, which is no fault of the GPU.
bool isSizeRefusal(const QString& status);

/// A picture on the GPU. It means something only within the frame in which it was made.
class GpuFrameView {
public:
    enum class Kind { None, Nv12, Rgba };

    GpuFrameView() = default;

    Kind kind() const { return m_kind; }
    QSize size() const { return m_size; }
    int width() const { return m_size.width(); }
    int height() const { return m_size.height(); }
    bool isValid() const { return m_kind != Kind::None && !m_size.isEmpty(); }

private:
    friend class EffectGpuFrameContext;

    GpuFrameView(Kind kind, QSize size, int index, std::uint64_t generation)
        : m_kind(kind)
        , m_size(size)
        , m_index(index)
        , m_generation(generation)
    {
    }

    Kind m_kind = Kind::None;
    QSize m_size{0, 0};
    int m_index = -1;
    std::uint64_t m_generation = 0;
};

/// The GPU side of one pipeline. It uploads a frame, lends the stages two RGBA targets to draw back and forth between,
/// and reads the result back as NV12. Its context is current from beginFrame() until a readback or endFrame().
///
/// A serious fault quarantines it, and it refuses every frame from then on. Used by one thread.
class EffectGpuFrameContext {
public:
    enum class Plane { Y, Uv, Rgba };

    /// Gets the root of the share group, which is not current meanwhile.
    using SharedOperation = std::function<bool(BEF::BEFEffectGLContext& root, QString& status)>;

    EffectGpuFrameContext();
    ~EffectGpuFrameContext();

    /// kReadbackPending means that this frame was not taken, but a later one may be.
    bool beginFrame(const Nv12Picture& picture, GpuFrameView& out, QString& status);
    /// Aborts the frame, if there is one, and abandons the queued readbacks.
    void endFrame();

    /// Binds for drawing the target that `input` does not occupy.
    bool acquireRgbaTarget(const GpuFrameView& input, GpuFrameView& out, QString& status);
    bool acquireRgbaTarget(const GpuFrameView& input, QSize size, GpuFrameView& out, QString& status);
    bool bindTexture(const GpuFrameView& view, Plane plane, int unit, QString& status);
    /// Puts `program` to use with `view` as its input: `rgbaTexture` on unit 0, or the planes of nv12_planes.glsl on
    /// units 0 and 1. `rgbaInput` tells the shader which. Call it after acquiring the target.
    bool useWithInput(const GlProgram& program, const GpuFrameView& view, QString& status);
    /// False outside a frame.
    bool drawFullscreenQuad();

    /// Converts an uploaded view, and passes an RGBA view on as it is.
    bool ensureRgbaView(const GpuFrameView& input, GpuFrameView& out, QString& status);
    bool rgbaTextureForView(const GpuFrameView& view, GLuint& texture, QString& status) const;
    /// Lets `operation` draw in another context of the share group.
    bool runInSharedContext(const SharedOperation& operation, QString& status);

    /// Encodes an RGBA view and reads it back. Ends the frame whatever happens. True with kReadbackPending and no
    /// bytes when the frame was taken but none has finished.
    bool readFinalNv12(const GpuFrameView& view, bool checkerEnabled, ReadbackMode mode, FrameTags tags,
                       Nv12Readback& delivered, QString& status);
    /// For a stage that draws packed NV12 itself, between these two calls. The second ends the frame as
    /// readFinalNv12() does.
    bool bindNv12Target(QSize size, QString& status);
    bool readPackedNv12(QSize size, ReadbackMode mode, FrameTags tags, Nv12Readback& delivered, QString& status);
    void abandonPendingReadbacks();

    void quarantine();
    bool isQuarantined() const { return m_quarantined; }
    /// Changes whenever the context is built anew; 0 while there is none.
    std::uint64_t contextEpoch() const { return m_resources ? m_contextEpoch : 0; }
    bool supportsGles3() const { return m_resources && m_glContext.glesMajorVersion() > 2; }

private:
    struct Resources;

    bool ensureInitialized(QString& status);
    bool createResources(QString& status);
    void releaseResources();
    bool admitFrame(QString& status);
    bool ensureFrameTargets(QSize size);
    bool uploadNv12(const Nv12Picture& picture, GpuFrameView& out);
    bool encodeNv12(const GpuFrameView& view, bool checkerEnabled, QString& status);
    bool readBack(const char* kind, QSize size, ReadbackMode mode, FrameTags tags, Nv12Readback& delivered,
                  QString& status);
    void leaveFrame();
    bool isOfThisFrame(const GpuFrameView& view) const;
    bool failAndQuarantine(QString& status, const QString& code);

    BEF::BEFEffectGLContext m_glContext;
    std::unique_ptr<Resources> m_resources;
    std::uint64_t m_contextEpoch = 0;
    std::uint64_t m_frameGeneration = 0;
    bool m_frameActive = false;
    bool m_quarantined = false;
    std::optional<Clock::TimePoint> m_backlogSince;
};

} // namespace rerovo_vuz::effects::runtime
