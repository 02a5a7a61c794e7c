/*
 * Carries out the pipeline's beauty stage on the GPU by connecting the frame context with an
 * EffectRenderer. It prepares RGBA textures and a fence in the frame context, renders in the
 * shared one, and then makes the frame context's side wait for the result. The renderer is created
 * on demand and kept between frames, along with the epoch of the share group it belongs to.
 */
#include "effects/sdk/sdk_session.h"

#include "effects/stage_status.h"

namespace rerovo_vuz::bytedance_cv {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

bool BytedanceEffectSession::processGpuStage(EffectGpuFrameContext& context, const AnalysisInput& input,
                                             const GpuFrameView& view, GpuFrameView& output, QString& error)
{
    // The phase moves on to rendering once the renderer is initialized, so after a failure it
    // tells which of the two steps went wrong.
    m_phase = kInitializationPhase;
    output = {};
    if (!m_enabled || !isBeautyRequested(input))
        return fail(error, "effect_gpu_stage_not_requested");

    GpuFrameView rgba;
    EffectRenderer::Textures textures{.size = view.size()};
    if (!context.ensureRgbaView(view, rgba, error) || !context.acquireRgbaTarget(rgba, output, error)
        || !context.rgbaTextureForView(rgba, textures.input, error)
        || !context.rgbaTextureForView(output, textures.output, error))
        return false;

    // A flush alone does not promise that another context sees the finished input.
    const GlFence inputReady = GlFence::insert();
    // Without a fence the renderer has nothing to wait for, so the input is completed here, at the
    // price of blocking.
    if (!inputReady)
        gl.Finish();

    const auto render = [&](BEF::BEFEffectGLContext& root, QString& status) {
        EffectRenderer& renderer = rendererFor(context.contextEpoch());
        bool succeeded = renderer.initializeShared(root, textures, status);
        if (succeeded) {
            m_phase = kRenderPhase;
            succeeded = renderer.probeSharedTextures(textures, inputReady, input.rotation, input.beauty, status);
        }
        // Taken on failure too, so that the SDK's own code accompanies the error text.
        m_statusCode = renderer.lastResultCode();
        return succeeded;
    };
    // The wait is skipped when rendering failed. When it succeeded, the callback has created
    // m_sharedRenderer.
    return context.runInSharedContext(render, error) && m_sharedRenderer->waitSharedTexture(error);
}

// There is no beauty on the CPU: a request is answered with a status and the image is left unused.
EffectStageResult BytedanceEffectSession::processFrame(const AnalysisInput& input, const cv::Mat&)
{
    EffectStageResult result;
    result.requested = isBeautyRequested(input);
    if (result.requested) {
        m_phase = kInitializationPhase;
        result.status = "effect_renderer_missing";
    }
    return result;
}

void BytedanceEffectSession::reset()
{
    if (m_sharedRenderer)
        m_sharedRenderer->requestStreamReset();
}

void BytedanceEffectSession::releaseSharedRenderer()
{
    m_sharedRenderer.reset();
    m_sharedContextEpoch = 0;
}

/// A renderer is of no use once the share group that it joined has been replaced.
EffectRenderer& BytedanceEffectSession::rendererFor(std::uint64_t contextEpoch)
{
    // The epoch is stored in any case. With 2 stored, a call with 3 destroys the old renderer and
    // builds a new one, which also starts without the old one's latched failure.
    if (std::exchange(m_sharedContextEpoch, contextEpoch) != contextEpoch || !m_sharedRenderer)
        m_sharedRenderer.emplace(m_functions, m_resourceRoot);
    return *m_sharedRenderer;
}

} // namespace rerovo_vuz::bytedance_cv
