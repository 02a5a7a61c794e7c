/*
 * Renders beauty effects from one GL texture into another with the ByteDance SDK, in a child
 * context that shares the caller's textures. Initialization hands the ANGLE loaders to the SDK,
 * creates the context, probes the textures there and builds the SDK instance. A frame then waits
 * for the input fence, brings stream, parameters, size and orientation up to date, runs analysis
 * and rendering, and leaves a fence behind. The caller waits on that fence through
 * waitSharedTexture() before it uses the output.
 */
#include "effects/sdk/effect_renderer.h"

#include "base/clock.h"
#include "base/logging.h"
#include "effects/stage_status.h"
#include "frames/orientation.h"

#include <cmath>
#include <limits>

namespace rerovo_vuz::bytedance_cv {
namespace {

using Sdk = EffectSdkFunctions;

constexpr int kRenderApiGles = 1;
/// The real size follows with every frame.
constexpr QSize kInitialSize(1280, 720);
/// An answer of the analysis step after which the frame can still be rendered.
constexpr int kToleratedAlgorithmResult = -11;

constexpr QLatin1StringView kMakeCurrentFailed("effect_shared_gl_make_current_failed");

/// The SDK counts quarter turns the other way round.
int sdkOrientation(int rotation)
{
    // Expects 0, 90, 180 or 270. A rotation of 90 gives 270 / 90 = 3, and 270 gives 1; the modulo
    // turns the 4 that comes out for 0 back into 0.
    return (360 - rotation) / 90 % 4;
}

} // namespace

EffectRenderer::EffectRenderer(const EffectSdkFunctions& functions, const QString& resourceRoot)
    : m_resourceRoot(resourceRoot)
    , m_sdk(functions)
    , m_composer(m_sdk, resourceRoot)
{
}

EffectRenderer::~EffectRenderer()
{
    if (!m_sdk.exists())
        return;
    // The instance goes even when its context cannot be made current any more.
    const BEF::CurrentContext current(m_context);
    // The fence is a GL object and has to go while a context of its share group is current. The
    // members are destroyed after `current` has gone, which would be too late.
    m_sharedFence = {};
    m_sdk.destroy();
}

bool EffectRenderer::initializeShared(const BEF::BEFEffectGLContext& root, const Textures& textures, QString& error)
{
    if (m_ready)
        return succeed(error);
    if (m_initializationAttempted)
        return fail(error, m_initializationError);
    const Sdk& functions = m_sdk.functions();
    if (!handAngleLoadersToEffectSdk(functions.loadEglLibraryWithFunc, functions.loadGlesv2LibraryWithFunc))
        return fail(error, "effect_angle_loader_failed");

    // Set after the loader handover, so that a failed handover can be tried again by the next
    // call. From here on a failure sticks, and later calls return its stored text without touching
    // GL or the SDK.
    m_initializationAttempted = true;
    if (!m_context.initSharedGLContext(root))
        return fail(error, m_initializationError = "effect_shared_gl_context_failed");
    if (!initializeInOwnContext(textures, m_initializationError)) {
        m_context.releaseGLContext();
        return fail(error, m_initializationError);
    }

    m_ready = true;
    logFormat(LogLevel::Info, "ByteDance EGL share-group child context initialized: gles=%d",
              m_context.glesMajorVersion());
    return succeed(error);
}

bool EffectRenderer::probeSharedTextures(const Textures& textures, const GlFence& inputReady, int rotation,
                                         const BeautyEffectSettings& beauty, QString& error)
{
    if (!m_ready)
        return fail(error, "effect_shared_renderer_not_initialized");
    BEF::CurrentContext current(m_context);
    if (!current)
        return fail(error, kMakeCurrentFailed);

    inputReady.waitOnGpu();
    const bool rendered = processTextures(textures, rotation, beauty, error);
    if (rendered) {
        m_sharedFence = GlFence::insert();
        // The fence has to be flushed to the GPU before another context waits on it, or that wait
        // might never end. Without a fence, Finish blocks until the frame is done.
        m_sharedFence ? gl.Flush() : gl.Finish();
    }
    return current.done() ? rendered : fail(error, "effect_shared_gl_done_current_failed");
}

bool EffectRenderer::waitSharedTexture(QString& error)
{
    // Moving the fence into a local makes this a one-time wait: the fence is destroyed when the
    // call returns.
    const GlFence rendered = std::move(m_sharedFence);
    rendered.waitOnGpu();
    return noGlError() ? succeed(error) : fail(error, "effect_shared_texture_wait_failed");
}

void EffectRenderer::requestStreamReset()
{
    // Before initialization there is no stream to clean, so nothing is left pending. Forgetting
    // the rotation makes the next frame send its orientation again, even if it is unchanged.
    m_streamResetPending = m_ready;
    m_rotation.reset();
}

bool EffectRenderer::initializeInOwnContext(const Textures& textures, QString& error)
{
    const BEF::CurrentContext current(m_context);
    if (!current)
        return fail(error, kMakeCurrentFailed);
    if (!gl.IsTexture(textures.input) || !gl.IsTexture(textures.output)) {
        logFormat(LogLevel::Error, "ByteDance pre-initialization shared texture probe failed: input=%u output=%u",
                  textures.input, textures.output);
        return fail(error, "effect_shared_texture_probe_failed");
    }
    if (initializeSdk(error))
        return true;
    // A half-initialized instance is destroyed while its context is still current, since the
    // caller releases that context next.
    m_sdk.destroy();
    return false;
}

bool EffectRenderer::initializeSdk(QString& error)
{
    // EffectSdkInstance::call() does not check for null pointers, so the required functions are
    // verified before the first call.
    if (!m_sdk.functions().canRender())
        return fail(error, "effect_renderer_symbols_missing");
    if (!m_sdk.create())
        return fail(error, "effect_create_failed");
    if (!m_sdk.call(&Sdk::setRenderApi, kRenderApiGles))
        return fail(error, "effect_set_render_api_failed");
    if (!m_sdk.call(&Sdk::init, kInitialSize.width(), kInitialSize.height(), m_resourceRoot.toUtf8().constData(), ""))
        return fail(error, "effect_init_failed");
    if (!m_sdk.call(&Sdk::composerSetMode, 1, 0))
        return fail(error, "effect_composer_mode_failed");
    return true;
}

bool EffectRenderer::processTextures(const Textures& textures, int rotation, const BeautyEffectSettings& beauty,
                                     QString& error)
{
    if (textures.input == 0 || textures.output == 0 || textures.size.isEmpty())
        return fail(error, "effect_gpu_texture_input_invalid");
    if (!resetStream(error) || !m_composer.applyComposerParams(beauty, error))
        return false;
    if (!m_sdk.call(&Sdk::setWidthHeight, textures.size.width(), textures.size.height()))
        return fail(error, "effect_set_width_height_failed");
    if (!applyOrientation(normalizeRightAngle(rotation), error))
        return false;

    const double timestamp = nextTimestamp();
    // The result is read before processTexture replaces it. A tolerated result lets the frame go
    // on to rendering, with the same timestamp.
    if (!m_sdk.call(&Sdk::algorithmTexture, textures.input, timestamp)
        && m_sdk.lastResult() != kToleratedAlgorithmResult)
        return fail(error, "effect_algorithm_texture_failed");
    if (!m_sdk.call(&Sdk::processTexture, textures.input, textures.output, timestamp))
        return fail(error, "effect_process_texture_failed");
    return succeed(error);
}

bool EffectRenderer::resetStream(QString& error)
{
    if (!m_streamResetPending)
        return true;
    if (!m_sdk.functions().cleanPipelineProcessorTask)
        return fail(error, "effect_stream_reset_unsupported");
    if (!m_sdk.call(&Sdk::cleanPipelineProcessorTask))
        return fail(error, "effect_stream_reset_failed");
    // Cleared after success, so that a failed reset is tried again with the next frame.
    m_streamResetPending = false;
    return true;
}

bool EffectRenderer::applyOrientation(int rotation, QString& error)
{
    // An empty optional equals no rotation, so the first frame and the one after a reset get past
    // this check. If the SDK lacks the function, 0 is still accepted, while another rotation fails
    // the frame.
    if (m_rotation == rotation)
        return true;
    const bool supported = m_sdk.functions().setOrientation != nullptr;
    if (!supported && rotation != 0)
        return fail(error, "effect_orientation_symbol_missing");
    if (supported && !m_sdk.call(&Sdk::setOrientation, sdkOrientation(rotation)))
        return fail(error, "effect_set_orientation_failed");
    m_rotation = rotation;
    return true;
}

/// In seconds. The SDK needs them to rise strictly, also where the clock is coarse.
double EffectRenderer::nextTimestamp()
{
    const double now = std::chrono::duration<double>(steadyClock().now().time_since_epoch()).count();
    // If the last frame had 12.5 and the clock still reads 12.5, the result is the next double
    // above 12.5; once the clock reads 12.6, that is used.
    m_lastTimestamp = std::max(now, std::nextafter(m_lastTimestamp, std::numeric_limits<double>::infinity()));
    return m_lastTimestamp;
}

} // namespace rerovo_vuz::bytedance_cv
