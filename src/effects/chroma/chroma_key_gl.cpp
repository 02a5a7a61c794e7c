/*
 * Keys out a backdrop colour on the GPU by two routes, which share the tracked colour and the
 * loaded background picture. processNv12() works in a private context: it uploads the frame, keys
 * it into an RGBA target, packs that as NV12 and reads it back. The chain's route is split:
 * prepareShared() picks the colour and takes a snapshot of the tracking state, processShared()
 * draws, and the caller then commits or rolls back before it may prepare again. Each route has its
 * own programs and its own background texture, whose revision number tells when the picture must
 * be uploaded again.
 */
#include "effects/chroma/chroma_key_gl.h"

#include "effects/stage_status.h"

#include <iostream>

namespace rerovo_vuz::bytedance_cv {
namespace {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

constexpr int kBackgroundUnit = 2;

// One shader source serves both inputs. The define picks the variant when it is built, so each
// kind of input needs its own program.
GlProgram linkKeyingProgram(GpuFrameView::Kind input, std::string& log)
{
    return GlProgram::build("chroma_key.frag", input == GpuFrameView::Kind::Rgba ? "#define RGBA_INPUT" : "", &log);
}

bool failToLink(const char* what, const std::string& log, QString& status, const char* code)
{
    std::cerr << std::string("[ChromaKeyGL] ") + what + " error: " + log + '\n';
    return fail(status, code);
}

/// The program must be in use.
void setKeyUniforms(const GlProgram& program, const PreparedChromaKey& key, const GlTexture& background, QSize size)
{
    // A program keeps its uniforms from one draw to the next, so all of them are set again, even
    // for features that are off; otherwise the last frame's values would linger.
    background.bind(kBackgroundUnit);
    program.set("backgroundTexture", kBackgroundUnit);
    program.set("backgroundEnabled", key.backgroundEnabled);
    program.set("foregroundTexelSize", 1 / static_cast<float>(size.width()), 1 / static_cast<float>(size.height()));

    // A missing colour is sent as pure green to give the uniforms a defined value; the flag beside
    // it says whether the colour counts.
    const Color primary = Color::of(key.colors.primary.value_or(kPureGreen));
    program.set("keyEnabled", key.colors.primary.has_value());
    program.set("keyChroma", primary.chroma().cb, primary.chroma().cr);
    program.set("primaryKeyLuma", primary.luma());
    // Blue-dominant keys are sent as 2 and the rest, whether green or not, as 1.
    program.set("keyDominantChannel", primary.isBlueDominant() ? 2 : 1);

    const Color secondary = Color::of(key.colors.secondary.value_or(kPureGreen));
    program.set("secondaryKeyEnabled", key.colors.secondary.has_value());
    program.set("secondaryKeyChroma", secondary.chroma().cb, secondary.chroma().cr);
    program.set("secondaryKeyLuma", secondary.luma());

    program.set("similarity", key.controls.similarity);
    program.set("smoothness", key.controls.smoothness);
    program.set("spill", key.controls.spill);
    program.set("opacity", key.controls.opacity);
    program.set("contrast", contrastFactor(key.controls.contrast));
    // Halved on the way to the shader: a control at 0.4 arrives as 0.2.
    program.set("brightness", key.controls.brightness * 0.5f);
}

template <class Step>
auto timed(Clock::Duration& duration, Step step)
{
    const Clock::TimePoint start = steadyClock().now();
    auto result = step();
    duration = steadyClock().now() - start;
    return result;
}

} // namespace

// Assigning the whole struct also puts the revision back to 0, so a picture uploaded to an earlier
// texture is not taken for present in the new one.
bool ChromaKeyGL::BackgroundTexture::create()
{
    constexpr Rgba8 kBlack{0, 0, 0, 255};
    *this = {GlTexture::create(kRgbaTexture)};
    return texture.upload({1, 1}, &kBlack, sizeof kBlack);
}

bool ChromaKeyGL::BackgroundTexture::update(const BackgroundImage& image, QSize size)
{
    const cv::Mat& rgba = image.rgba();
    // Also turns away an empty picture, whose size is 0 x 0.
    if (QSize(rgba.cols, rgba.rows) != size)
        return false;
    // Revision 0 stands for no usable picture, since the first load already counts as 1. After an
    // upload of revision 1, later frames skip this step; a failed upload leaves 0 and is tried
    // again with the next frame.
    if (revision != image.revision())
        revision = texture.upload(size, rgba.data, static_cast<int>(rgba.step)) ? image.revision() : 0;
    return revision != 0;
}

StageFrame ChromaKeyGL::processNv12(const AnalysisInput& input, const Nv12Picture& picture)
{
    QByteArray nv12;
    KeyTimings::Frame times;
    const auto setUp = [&](QString& status) { return createOwnResources(status); };
    const auto key = [&](QString& status) { return keyInOwnContext(input, picture, nv12, times, status); };

    // What the caller sees if run() fails without setting a status.
    QString status = "chroma_gl_not_attempted";
    if (!timed(times.total, [&] { return m_ownContext.run(setUp, key, status); }))
        return StageFrame::failed(status);
    // Failed frames have returned by now, so their partial times stay out of the statistics.
    m_timings.recordPerf(times, picture.size());
    return StageFrame::ofNv12(std::move(nv12), picture.size(), "ok_gl_chroma");
}

bool ChromaKeyGL::prepareShared(const AnalysisInput& input, const Nv12Picture& picture, const std::string& placement,
                                const KeyColorTransform& transform, PreparedChromaKey& prepared, QString& status)
{
    // Cleared first, so that after any failure processShared() finds prepared false and refuses to
    // draw.
    prepared = {};
    // A snapshot that is still open belongs to a frame neither committed nor rolled back; a second
    // one would lose the state to return to.
    if (m_keyColor.hasSnapshot() || !picture.isValid())
        return fail(status, "chroma_shared_invalid_input");
    if (input.greenScreenBackgroundEnabled && !loadBackground(input, picture.size()))
        return fail(status, "chroma_shared_background_failed");

    // Behind other stages the backdrop has another colour. A first placement moves nothing.
    if (!m_placement.empty() && placement != m_placement)
        m_keyColor.reset();
    // Stored before the snapshot and not undone by a rollback, which concerns the key colour
    // alone.
    m_placement = placement;

    // After the reset, so that a rollback cannot bring back the former placement's colour, and
    // before prepareKey(), which may move the tracked colour.
    m_keyColor.takeSnapshot();
    prepared = prepareKey(input, picture, transform);
    if (prepared.prepared)
        return succeed(status);
    // Closes the snapshot, or the next call would be turned away as invalid.
    rollbackKeyState();
    return fail(status, "chroma_shared_color_transform_failed");
}

bool ChromaKeyGL::processShared(EffectGpuFrameContext& context, const GpuFrameView& input,
                                const PreparedChromaKey& prepared, GpuFrameView& output, QString& status)
{
    output = {};
    if (!m_keyColor.hasSnapshot() || !prepared.prepared || context.contextEpoch() == 0)
        return fail(status, "chroma_shared_not_prepared");
    if (!ensureSharedResources(status))
        return false;
    // The upload waits until here because preparing makes no GL call. The picture was loaded at
    // the NV12 frame's size, so an input of another size fails.
    if (prepared.backgroundEnabled && !m_shared.background.update(m_background, input.size()))
        return fail(status, "chroma_shared_background_failed");

    const GlProgram& program = input.kind() == GpuFrameView::Kind::Rgba ? m_shared.rgbaProgram : m_shared.nv12Program;
    // Kept local until the draw has succeeded, so that a failure leaves the output empty.
    GpuFrameView keyed;
    if (!context.acquireRgbaTarget(input, keyed, status) || !context.useWithInput(program, input, status))
        return false;
    setKeyUniforms(program, prepared, m_shared.background.texture, input.size());
    if (!context.drawFullscreenQuad() || !noGlError())
        return fail(status, "chroma_shared_draw_failed");
    output = keyed;
    return succeed(status);
}

void ChromaKeyGL::reset()
{
    // The background's clear() does not touch its revision counter, so a picture read later has a
    // new number and replaces what the surviving textures hold.
    m_keyColor.reset();
    m_placement.clear();
    m_background.clear();
    m_timings.clear();
}

bool ChromaKeyGL::createOwnResources(QString& status)
{
    std::string log;
    m_own.program = linkKeyingProgram(GpuFrameView::Kind::Nv12, log);
    if (!m_own.program.isUsable())
        return failToLink("shader", log, status, "chroma_gl_shader_failed");
    m_own.encoder = Nv12Encoder::build(&log);
    if (!m_own.encoder.isUsable())
        return failToLink("NV12 shader", log, status, "chroma_gl_nv12_shader_failed");

    // Created without a size, which keyInOwnContext() gives with each drawInto().
    m_own.keyedTarget = GlTexture::create(kRgbaTexture);
    m_own.packedTarget = GlTexture::create(kRgbaTexture);
    // A driver that cannot even do this fails the first frame too, and with a status that says where.
    m_own.background.create();
    return true;
}

bool ChromaKeyGL::keyInOwnContext(const AnalysisInput& input, const Nv12Picture& picture, QByteArray& nv12,
                                  KeyTimings::Frame& times, QString& status)
{
    const QSize size = picture.size();
    // keyedTarget comes last on purpose: drawOwnPasses() makes its first pass into whatever target
    // is bound. The size test comes first, before a packed size is worked out.
    if (!isPackableNv12Size(size) || !m_ownContext.drawInto(m_own.packedTarget, packedNv12Size(size))
        || !m_ownContext.drawInto(m_own.keyedTarget, size))
        return fail(status, "chroma_gl_target_failed");
    if (!timed(times.upload, [&] { return m_ownContext.uploadNv12(picture); }))
        return fail(status, "chroma_gl_upload_failed");

    const PreparedChromaKey key = prepareKey(input, picture, {});
    if (key.backgroundEnabled && !(loadBackground(input, size) && m_own.background.update(m_background, size)))
        return fail(status, "chroma_gl_background_failed");

    // GL queues its draws, so drawSubmit is mainly the time to hand them over, and waiting for the
    // GPU tends to show up in readback.
    if (timed(times.drawSubmit, [&] { return drawOwnPasses(key, size); }))
        nv12 = timed(times.readback, [&] { return m_ownContext.read(packedNv12Size(size)); });
    // A failed draw leaves nv12 empty too, so it ends in the same status as a failed read.
    return !nv12.isEmpty() || fail(status, "chroma_gl_readback_failed");
}

/// Keys into the bound target, then encodes that.
bool ChromaKeyGL::drawOwnPasses(const PreparedChromaKey& key, QSize size)
{
    m_ownContext.useWithInput(m_own.program);
    setKeyUniforms(m_own.program, key, m_own.background.texture, size);
    m_ownContext.drawFullscreenQuad();

    // The target must change before the next pass reads the keyed texture: GL leaves sampling from
    // a texture that is being drawn into undefined.
    if (!m_ownContext.drawInto(m_own.packedTarget, packedNv12Size(size)))
        return false;
    m_own.keyedTarget.bind(0);
    // NV12 has no alpha, so transparency must be settled here; without a background the flag asks
    // for the checkerboard.
    m_own.encoder.use(size, !key.backgroundEnabled);
    m_ownContext.drawFullscreenQuad();
    return true;
}

bool ChromaKeyGL::ensureSharedResources(QString& status)
{
    // One program can vouch for the whole set, because m_shared is replaced only after every part
    // has been made.
    if (m_shared.nv12Program.isUsable())
        return true;

    std::string log;
    SharedResources fresh;
    fresh.nv12Program = linkKeyingProgram(GpuFrameView::Kind::Nv12, log);
    if (fresh.nv12Program.isUsable())
        fresh.rgbaProgram = linkKeyingProgram(GpuFrameView::Kind::Rgba, log);
    // Covers both programs: the second is not attempted when the first fails, so the log still
    // holds the first error.
    if (!fresh.rgbaProgram.isUsable())
        return failToLink("shared shader", log, status, "chroma_shared_shader_failed");
    if (!fresh.background.create())
        return fail(status, "chroma_shared_resource_failed");
    m_shared = std::move(fresh);
    return true;
}

/// A file that fails is tried again with the next frame.
bool ChromaKeyGL::loadBackground(const AnalysisInput& input, QSize size)
{
    const bool loaded = m_background.load(input.backgroundImagePath, size);
    // load() answers a repeated path and size from memory, even for a failure. Clearing makes it
    // forget them, so the file is read again.
    if (!loaded)
        m_background.clear();
    return loaded;
}

PreparedChromaKey ChromaKeyGL::prepareKey(const AnalysisInput& input, const Nv12Picture& picture,
                                          const KeyColorTransform& transform)
{
    const std::optional<KeyColors> colors = m_keyColor.choose(input.greenScreen, picture, transform);
    // The default result has prepared false, which prepareShared() reports as a failed colour
    // transform.
    if (!colors)
        return {};
    return {*colors, KeyControls::of(input.greenScreen), input.greenScreenBackgroundEnabled, true};
}

} // namespace rerovo_vuz::bytedance_cv
