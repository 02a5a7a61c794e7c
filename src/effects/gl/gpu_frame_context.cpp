/*
 * Carries NV12 pictures through the GPU one frame at a time: the planes are uploaded, stages draw
 * between two RGBA targets, and the result is packed as NV12 and handed to the readback ring.
 * beginFrame() makes the context current and opens the frame; a readback or endFrame() closes it
 * and releases the context. Views carry the generation of their frame, which is checked before
 * their index picks a texture. GL objects live in Resources, built by the first beginFrame() that
 * gets that far. Faults in starting a frame or reading it back quarantine the whole object, while
 * a refused size, a full ring or a failed drawing step only sets `status`.
 */
#include "effects/gl/gpu_frame_context.h"

#include "base/logging.h"
#include "effects/gl/angle_loader.h"
#include "effects/gl/driver_exit.h"
#include "effects/gl/nv12_encoder.h"
#include "effects/stage_status.h"

namespace rerovo_vuz::effects::runtime {
namespace {

using Kind = GpuFrameView::Kind;

/// A GPU that takes no frame for this long is given up.
constexpr auto kBacklogTimeout = 2s;

// The first three codes are compared in isSizeRefusal(), so the places that report a bad size must
// use these constants.
constexpr QLatin1StringView kInvalidNv12Frame("effect_gpu_invalid_nv12_frame");
constexpr QLatin1StringView kInvalidFinalDimensions("effect_gpu_invalid_final_dimensions");
constexpr QLatin1StringView kInvalidPackedDimensions("effect_gpu_invalid_packed_dimensions");
constexpr QLatin1StringView kStaleFrame("effect_gpu_stale_frame");

const char* glText(GLenum name)
{
    // GetString() may give null, which must not reach the `%s` of the log line.
    const GLubyte* text = gl.GetString(name);
    return text ? reinterpret_cast<const char*>(text) : "unknown";
}

/// `kind` is "nv12" or "packed", after the way in which the picture was drawn.
QString readbackStatus(ReadbackRing::Outcome outcome, ReadbackMode mode, const char* kind)
{
    const bool waited = mode == ReadbackMode::Synchronous;
    const auto ofKind = [&](const char* what) {
        // A kind of "nv12" with "map_failed" gives "effect_gpu_nv12_readback_map_failed".
        return QStringLiteral("effect_gpu_%1_readback_%2").arg(QString(kind), QString(what));
    };
    switch (outcome) {
    case ReadbackRing::Outcome::Delivered:
        return waited ? "ok" : "ok_async_readback";
    case ReadbackRing::Outcome::Pending:
        return kReadbackPending;
    case ReadbackRing::Outcome::ReadFailed:
        return ofKind("failed");
    case ReadbackRing::Outcome::MapFailed:
        return ofKind("map_failed");
    case ReadbackRing::Outcome::WaitFailed:
        return waited ? "effect_gpu_readback_fence_failed" : ofKind("fence_failed");
    case ReadbackRing::Outcome::TimedOut:
        break;
    }
    return "effect_gpu_readback_timeout";
}

} // namespace

bool isSizeRefusal(const QString& status)
{
    return status == kInvalidNv12Frame || status == kInvalidFinalDimensions || status == kInvalidPackedDimensions;
}

// The member initialisers create GL objects, so even constructing this needs the context current.
struct EffectGpuFrameContext::Resources {
    struct UploadSlot {
        // These formats need ES 3. On ES 2 admitFrame() refuses the frame before anything is
        // uploaded to them.
        GlTexture y = GlTexture::create(kRedTexture);
        GlTexture uv = GlTexture::create(kRedGreenTexture);
    };

    Nv12Encoder encoder;
    GlProgram nv12ToRgbaProgram;
    FullscreenQuad quad = FullscreenQuad::create();
    /// Used in turn, so that an upload never overwrites what the GPU may still be reading.
    std::array<UploadSlot, 3> uploads;
    std::uint64_t uploadCounter = 0;
    std::array<GlTexture, 2> rgbaTargets{GlTexture::create(kRgbaTexture), GlTexture::create(kRgbaTexture)};
    /// The same two for a picture that was turned on its side, so that rotating does not reallocate in every frame.
    std::array<GlTexture, 2> sidewaysTargets{GlTexture::create(kRgbaTexture), GlTexture::create(kRgbaTexture)};
    GlTexture nv12Target = GlTexture::create(kRgbaTexture);
    GlFramebuffer framebuffer = GlFramebuffer::create();
    /// The frame size for which the targets were last allocated.
    QSize frameSize{0, 0};
    /// Missing on ES 2.
    std::optional<ReadbackRing> readbacks;
    // Set by the first readback, so that the step after it in readBack() runs once for each set of
    // resources.
    bool hasDrawn = false;

    GlTexture& rgbaTarget(int index, QSize size)
    {
        // A view has to be looked up with its own index and size to find its texture again. In a
        // 1280x720 frame, index 1 at 1280x720 is rgbaTargets[1], and at 720x1280 it is
        // sidewaysTargets[1]. Any other size shares the sideways pair too.
        return (size == frameSize ? rgbaTargets : sidewaysTargets).at(index);
    }
};

// The constructor and destructor are defined here because unique_ptr needs the complete Resources
// to delete it.
EffectGpuFrameContext::EffectGpuFrameContext() = default;

EffectGpuFrameContext::~EffectGpuFrameContext()
{
    releaseResources();
}

bool EffectGpuFrameContext::beginFrame(const Nv12Picture& picture, GpuFrameView& out, QString& status)
{
    out = {};
    if (!picture.isValid() || !isPackableNv12Size(picture.size()))
        return fail(status, kInvalidNv12Frame);
    if (m_frameActive)
        return fail(status, "effect_gpu_frame_already_active");
    if (m_quarantined)
        return fail(status, kGpuQuarantined);
    // `status` is passed as the code as well, which keeps the reason that ensureInitialized()
    // wrote.
    if (!ensureInitialized(status))
        return failAndQuarantine(status, status);
    if (!m_glContext.makeCurrent())
        return failAndQuarantine(status, "effect_gpu_make_current_failed");
    if (!admitFrame(status)) {
        // The frame is not active yet, so leaveFrame() would have done nothing and the context
        // must be released here.
        m_glContext.doneCurrent();
        return false;
    }

    // The frame is opened before the upload, so that a failure below unbinds and releases through
    // endFrame(). The generation goes up first because uploadNv12() stamps it on the view.
    m_frameActive = true;
    ++m_frameGeneration;
    if (!ensureFrameTargets(picture.size()) || !uploadNv12(picture, out))
        return failAndQuarantine(status, "effect_gpu_frame_upload_failed");
    return succeed(status);
}

void EffectGpuFrameContext::endFrame()
{
    abandonPendingReadbacks();
    leaveFrame();
}

bool EffectGpuFrameContext::acquireRgbaTarget(const GpuFrameView& input, GpuFrameView& out, QString& status)
{
    return acquireRgbaTarget(input, input.size(), out, status);
}

bool EffectGpuFrameContext::acquireRgbaTarget(const GpuFrameView& input, QSize size, GpuFrameView& out, QString& status)
{
    if (!isOfThisFrame(input) || !isNv12Size(size.width(), size.height()))
        return fail(status, kStaleFrame);

    // Input 0 gives target 1; input 1 or an NV12 view gives target 0. A picture therefore lasts
    // for one step: drawing from 0 to 1 and then from 1 to 0 overwrites the first. Acquiring twice
    // from the same NV12 view hands out target 0 both times.
    const int index = input.kind() == Kind::Rgba && input.m_index == 0 ? 1 : 0;
    GlTexture& target = m_resources->rgbaTarget(index, size);
    if (!target.resize(size))
        return fail(status, "effect_gpu_rgba_target_allocate_failed");
    if (!m_resources->framebuffer.drawInto(target))
        return fail(status, "effect_gpu_rgba_target_failed");
    out = {Kind::Rgba, size, index, m_frameGeneration};
    return succeed(status);
}

bool EffectGpuFrameContext::bindTexture(const GpuFrameView& view, Plane plane, int unit, QString& status)
{
    if (!isOfThisFrame(view))
        return fail(status, kStaleFrame);
    // Refuses both mixtures: the RGBA plane of an NV12 view, and the Y or UV plane of an RGBA
    // view.
    if ((plane == Plane::Rgba) != (view.kind() == Kind::Rgba))
        return fail(status, "effect_gpu_plane_mismatch");

    if (plane == Plane::Rgba) {
        m_resources->rgbaTarget(view.m_index, view.size()).bind(unit);
    } else {
        const Resources::UploadSlot& slot = m_resources->uploads.at(view.m_index);
        (plane == Plane::Y ? slot.y : slot.uv).bind(unit);
    }
    // The GL flags are sticky, so an error from an earlier unchecked call is reported here as
    // well.
    return noGlError() ? succeed(status) : fail(status, "effect_gpu_texture_bind_failed");
}

bool EffectGpuFrameContext::useWithInput(const GlProgram& program, const GpuFrameView& view, QString& status)
{
    const bool rgbaInput = view.kind() == Kind::Rgba;
    const bool bound = rgbaInput ? bindTexture(view, Plane::Rgba, 0, status)
                                 : bindTexture(view, Plane::Y, 0, status) && bindTexture(view, Plane::Uv, 1, status);
    if (!bound)
        return false;
    program.use();
    program.set("rgbaInput", rgbaInput);
    // Two samplers share unit 0, since a view fills only one of them and `rgbaInput` tells the
    // shader which. GL ignores a uniform that the program lacks, so a shader may leave some of
    // these out.
    program.set("rgbaTexture", 0);
    program.set("yTexture", 0);
    program.set("uvTexture", 1);
    program.set("nv12UvInRg", supportsGles3());
    return true;
}

bool EffectGpuFrameContext::drawFullscreenQuad()
{
    // Reports only whether a frame was active. Callers that care about GL errors ask noGlError()
    // afterwards.
    if (m_frameActive)
        m_resources->quad.draw();
    return m_frameActive;
}

bool EffectGpuFrameContext::ensureRgbaView(const GpuFrameView& input, GpuFrameView& out, QString& status)
{
    if (input.kind() == Kind::Rgba) {
        out = input;
        return succeed(status);
    }

    // The target goes into a local view because `input` is still needed after acquiring, and `out`
    // may be the same object. Acquiring comes first, as allocating storage has to bind a texture.
    GpuFrameView converted;
    if (!acquireRgbaTarget(input, converted, status) || !useWithInput(m_resources->nv12ToRgbaProgram, input, status))
        return false;
    const bool drawn = drawFullscreenQuad() && noGlError();
    out = drawn ? converted : GpuFrameView();
    return drawn ? succeed(status) : fail(status, "effect_gpu_nv12_to_rgba_failed");
}

bool EffectGpuFrameContext::rgbaTextureForView(const GpuFrameView& view, GLuint& texture, QString& status) const
{
    if (!isOfThisFrame(view) || view.kind() != Kind::Rgba)
        return fail(status, "effect_gpu_stale_rgba_frame");
    texture = m_resources->rgbaTarget(view.m_index, view.size()).id();
    return texture != 0 ? succeed(status) : fail(status, "effect_gpu_rgba_texture_missing");
}

bool EffectGpuFrameContext::runInSharedContext(const SharedOperation& operation, QString& status)
{
    if (!m_frameActive || !operation)
        return fail(status, "effect_gpu_shared_context_inactive");
    // Submits the drawing done so far before another context of the group works with the same
    // textures.
    gl.Flush();
    if (!noGlError())
        return fail(status, "effect_gpu_shared_context_flush_failed");
    if (!m_glContext.doneCurrent())
        return fail(status, "effect_gpu_shared_context_release_failed");

    // Cleared so that an empty status afterwards means the operation gave no reason, and the
    // general code is used instead.
    status.clear();
    const bool succeeded = operation(m_glContext, status);
    // The frame is still open, so its context is made current again before the operation's result
    // is looked at.
    if (!m_glContext.makeCurrent())
        return fail(status, "effect_gpu_shared_context_restore_failed");
    if (!succeeded && status.isEmpty())
        return fail(status, "effect_gpu_shared_context_operation_failed");
    return succeeded;
}

bool EffectGpuFrameContext::readFinalNv12(const GpuFrameView& view, bool checkerEnabled, ReadbackMode mode,
                                          FrameTags tags, Nv12Readback& delivered, QString& status)
{
    delivered = {};
    // readBack() ends the frame itself. When encoding fails that is left to endFrame(), which
    // keeps the status that encodeNv12() set.
    if (encodeNv12(view, checkerEnabled, status))
        return readBack("nv12", view.size(), mode, tags, delivered, status);
    endFrame();
    return false;
}

bool EffectGpuFrameContext::bindNv12Target(QSize size, QString& status)
{
    if (!m_frameActive || !isPackableNv12Size(size))
        return fail(status, kInvalidPackedDimensions);
    if (!m_resources->nv12Target.resize(packedNv12Size(size)))
        return fail(status, "effect_gpu_packed_target_allocate_failed");
    if (!m_resources->framebuffer.drawInto(m_resources->nv12Target) || !noGlError())
        return fail(status, "effect_gpu_packed_target_failed");
    return succeed(status);
}

bool EffectGpuFrameContext::readPackedNv12(QSize size, ReadbackMode mode, FrameTags tags, Nv12Readback& delivered,
                                           QString& status)
{
    delivered = {};
    // The ring is given a picture size but no texture, so the packed target must still have the
    // size that bindNv12Target() gave it, and must still be bound for reading.
    if (m_frameActive && isPackableNv12Size(size) && packedNv12Size(size) == m_resources->nv12Target.size())
        return readBack("packed", size, mode, tags, delivered, status);
    endFrame();
    return fail(status, kInvalidPackedDimensions);
}

void EffectGpuFrameContext::abandonPendingReadbacks()
{
    // Callable at any time: there is nothing to abandon before initialisation or on ES 2.
    if (m_resources && m_resources->readbacks)
        m_resources->readbacks->abandon();
}

void EffectGpuFrameContext::quarantine()
{
    // Nothing resets this flag. The frame and the context are left alone here; failAndQuarantine()
    // also ends the frame.
    m_quarantined = true;
    abandonPendingReadbacks();
}

bool EffectGpuFrameContext::ensureInitialized(QString& status)
{
    if (m_resources)
        return true;
    if (!ensureAngleLoaded() || !m_glContext.initGLContext())
        return fail(status, "effect_gpu_context_init_failed");
    if (!createResources(status)) {
        releaseResources();
        return false;
    }
    // Counted only after everything was built, so the first working context has epoch 1 and 0
    // stays free to mean none.
    ++m_contextEpoch;
    return true;
}

bool EffectGpuFrameContext::createResources(QString& status)
{
    const BEF::CurrentContext current(m_glContext);
    if (!current)
        return fail(status, "effect_gpu_context_make_current_failed");

    // Held locally until every step has succeeded. On an early return it is destroyed before
    // `current`, which was declared earlier, so its handles can still delete their names.
    auto resources = std::make_unique<Resources>();
    resources->encoder = Nv12Encoder::build();
    if (!resources->encoder.isUsable())
        return fail(status, "effect_gpu_nv12_shader_failed");
    resources->nv12ToRgbaProgram = GlProgram::build("nv12_to_rgba.frag");
    if (!resources->nv12ToRgbaProgram.isUsable())
        return fail(status, "effect_gpu_nv12_to_rgba_shader_failed");
    if (m_glContext.glesMajorVersion() > 2)
        resources->readbacks.emplace();
    if (!noGlError())
        return fail(status, "effect_gpu_resource_init_failed");

    // Has to come before the log line, because supportsGles3() is false while there are no
    // resources.
    m_resources = std::move(resources);
    logFormat(LogLevel::Info, "[EffectGpuFrameContext] vendor=%s renderer=%s version=%s nv12_upload=%s",
              glText(GL_VENDOR), glText(GL_RENDERER), glText(GL_VERSION),
              supportsGles3() ? "r8_rg8" : "legacy_luminance");
    return true;
}

void EffectGpuFrameContext::releaseResources()
{
    // The order matters: the frame ends first, then the objects are deleted with their context
    // current, and the context goes last. A handle whose share group is not current deletes
    // nothing.
    endFrame();
    if (m_resources) {
        const BEF::CurrentContext current(m_glContext);
        m_resources.reset();
    }
    if (m_glContext.isInitialised())
        m_glContext.releaseGLContext();
}

/// Bounds the latency and the memory that a slow GPU can hold.
bool EffectGpuFrameContext::admitFrame(QString& status)
{
    if (!m_resources->readbacks)
        return failAndQuarantine(status, "effect_gpu_readback_sync_unsupported");

    const ReadbackRing::Capacity capacity = m_resources->readbacks->poll();
    if (capacity == ReadbackRing::Capacity::Available) {
        m_backlogSince.reset();
        return true;
    }
    const Clock::TimePoint now = steadyClock().now();
    // Keeps the time of the first refusal in a row. If the ring fills at 10.0 s, a call at 11.5 s
    // is told to wait and one at 12.0 s quarantines; a frame admitted in between starts the count
    // afresh. Time is looked at only when a frame is offered, so a long pause counts too.
    m_backlogSince = m_backlogSince.value_or(now);
    if (capacity == ReadbackRing::Capacity::WaitFailed || now - *m_backlogSince >= kBacklogTimeout)
        return failAndQuarantine(status, kGpuQuarantined);
    return fail(status, kReadbackPending);
}

bool EffectGpuFrameContext::ensureFrameTargets(QSize size)
{
    Resources& resources = *m_resources;
    if (resources.frameSize == size)
        return true;

    // Attaching each target once finds an incomplete framebuffer when the size changes, not
    // halfway through a frame's drawing.
    const auto provide = [&](GlTexture& target, QSize targetSize) {
        return target.resize(targetSize) && resources.framebuffer.drawInto(target);
    };
    const bool complete = provide(resources.rgbaTargets[0], size) && provide(resources.rgbaTargets[1], size)
                       && provide(resources.nv12Target, packedNv12Size(size));
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete || !noGlError())
        return false;
    // Recorded only on success, since rgbaTarget() chooses its pair by this size.
    resources.frameSize = size;
    return true;
}

bool EffectGpuFrameContext::uploadNv12(const Nv12Picture& picture, GpuFrameView& out)
{
    // Slots go 0, 1, 2, 0 and so on. The counter moves on even when the upload fails.
    const auto index = static_cast<int>(m_resources->uploadCounter++ % m_resources->uploads.size());
    Resources::UploadSlot& slot = m_resources->uploads.at(index);
    // Both planes share one stride: at 1280x720 a Y row is 1280 texels of one byte, and a UV row
    // is 640 texels of two.
    if (!slot.y.upload(picture.size(), picture.data, picture.stride)
        || !slot.uv.upload(picture.size() / 2, picture.chroma(), picture.stride))
        return false;
    out = {Kind::Nv12, picture.size(), index, m_frameGeneration};
    return true;
}

bool EffectGpuFrameContext::encodeNv12(const GpuFrameView& view, bool checkerEnabled, QString& status)
{
    if (!isOfThisFrame(view) || view.kind() != Kind::Rgba)
        return fail(status, "effect_gpu_invalid_final_frame");
    if (!isPackableNv12Size(view.size()))
        return fail(status, kInvalidFinalDimensions);
    // Sized after the view and not the frame, as a stage may have turned the picture on its side.
    // The target is bound before the input, because resizing may have to bind a texture.
    if (!m_resources->nv12Target.resize(packedNv12Size(view.size())))
        return fail(status, "effect_gpu_nv12_target_allocate_failed");
    if (!m_resources->framebuffer.drawInto(m_resources->nv12Target))
        return fail(status, "effect_gpu_nv12_target_failed");
    if (!bindTexture(view, Plane::Rgba, 0, status))
        return false;
    m_resources->encoder.use(view.size(), checkerEnabled);
    return drawFullscreenQuad();
}

bool EffectGpuFrameContext::readBack(const char* kind, QSize size, ReadbackMode mode, FrameTags tags,
                                     Nv12Readback& delivered, QString& status)
{
    const ReadbackRing::Outcome outcome = m_resources->readbacks->read(size, mode, tags, delivered);
    if (!std::exchange(m_resources->hasDrawn, true))
        overtakeDriverExitHandlers();

    status = readbackStatus(outcome, mode, kind);
    // Pending counts as success: the frame was taken, but there are no bytes to deliver yet. Any
    // other outcome than these two quarantines.
    if (outcome != ReadbackRing::Outcome::Delivered && outcome != ReadbackRing::Outcome::Pending)
        return failAndQuarantine(status, status);
    // endFrame() would abandon the readback that was just queued.
    leaveFrame();
    return true;
}

void EffectGpuFrameContext::leaveFrame()
{
    // Makes a repeated call harmless, and keeps the GL calls below from running when this context
    // may not be current.
    if (!std::exchange(m_frameActive, false))
        return;
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.UseProgram(0);
    m_glContext.doneCurrent();
}

bool EffectGpuFrameContext::isOfThisFrame(const GpuFrameView& view) const
{
    // Generations start at 1 with the first frame, so the 0 of a default view never matches.
    return m_frameActive && view.isValid() && view.m_generation == m_frameGeneration;
}

bool EffectGpuFrameContext::failAndQuarantine(QString& status, const QString& code)
{
    // Also used before a frame is open; endFrame() then only abandons readbacks, and the caller's
    // context stays as it is.
    quarantine();
    endFrame();
    return fail(status, code);
}

} // namespace rerovo_vuz::effects::runtime
