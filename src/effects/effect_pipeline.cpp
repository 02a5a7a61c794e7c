/*
 * Takes a frame through rotation, beauty, keying, colour table and final transform, preferring one
 * GPU chain and falling back to CPU roads. process() wraps the request in a Run, whose `working`
 * input and `result` pass from stage to stage, and runStages() picks the road. Failures outlive
 * the frame: a latched beauty failure sends later beauty frames to processBypass(), which calls
 * process() again with beauty cleared, so the recursion is one level deep. A size refusal is
 * latched together with the frames it concerns, and a disabled GPU stays disabled.
 */
#include "effects/effect_pipeline.h"

#include "effects/cpu_frames.h"
#include "frames/conversion.h"

#include <opencv2/core.hpp>

namespace rerovo_vuz::bytedance_cv {
namespace {

using effects::runtime::FrameTags;
using effects::runtime::isSizeRefusal;
using effects::runtime::kGpuQuarantined;
using effects::runtime::kReadbackPending;

constexpr QLatin1StringView kTransformFailed("final_frame_transform_failed");

// An invalid frame is replaced whole, so the caller sees `failure` and not the status that the
// frame carried.
StageFrame orFailure(StageFrame frame, const QString& failure)
{
    return frame.valid ? std::move(frame) : StageFrame::failed(failure);
}

/// The camera's rotation, then the final transform, as one step.
OrientationTransform wholeOrientation(const AnalysisInput& input)
{
    // Given a working input that rotateOnCpu() has turned, the rotation is 0 and only the final
    // transform is left, so nothing is turned twice.
    return composeFrameOrientation({.rotation = input.rotation}, input.finalTransform());
}

} // namespace

/// One frame on its way through the stages.
struct EffectPipeline::Run {
    // Keeps references to `input` and `bgr`, so both must outlive the Run.
    Run(const AnalysisInput& input, const cv::Mat& bgr)
        : original(input)
        , originalBgr(bgr)
        , working(input)
        , result(EffectStageResult::of(input))
    {
        working.bgrFrame = bgr;
        working.rotation = normalizeRightAngle(input.rotation);
        result.requested = true;
    }

    /// The picture so far. Without data when it exists only as BGR.
    Nv12Picture nv12() const { return result.isValidNv12() ? result.nv12() : working.nv12(); }

    /// The same, made from BGR if need be.
    Nv12Picture nv12OrConverted()
    {
        // Pictures already in NV12 are used as they stand; the conversion below starts from the
        // working BGR, which rotateOnCpu() may have turned.
        if (nv12().data)
            return nv12();
        converted = nv12FromBgr(working.bgrFrame, {});
        return converted.valid ? converted.nv12() : Nv12Picture();
    }

    /// Turns the working frame upright, which leaves no rotation to do. False when no picture is left.
    bool rotateOnCpu()
    {
        // Clearing the rotation here keeps wholeOrientation() from applying it again later.
        const int rotation = std::exchange(working.rotation, 0);
        rotated = transformedNv12(working.nv12(), {.rotation = rotation}, "ok_orientation");
        // A failed turn empties the NV12 picture, so that nv12() cannot hand out the unturned one
        // beside a turned BGR frame.
        working.setNv12Frame(rotated.valid ? nv12View(rotated.frame.constData(), rotated.width, rotated.height)
                                           : cv::Mat());
        working.bgrFrame = rotateMat(working.bgrFrame, rotation);
        return rotated.valid || !working.bgrFrame.empty();
    }

    /// A stage that gave no picture is passed over: the frame then goes out without it, under that stage's status.
    EffectStageResult applyFinalTransformCpu()
    {
        result.revision = working.structuralRevision;
        result.frameCounter = working.frameCounter;
        if (working.hasFinalTransform()) {
            // The status of an earlier stage is carried through the transform; the fallback status
            // appears only when no stage has set one.
            const QString status = result.status.isEmpty() ? "ok_final_frame_cpu_fallback" : result.status;
            result.setFrame(orFailure(transformedNv12(nv12(), working.finalTransform(), status), kTransformFailed));
        }
        return result;
    }

    EffectStageResult endWith(StageFrame frame)
    {
        result.setFrame(std::move(frame));
        return result;
    }

    // The request before any turning, from which a beauty bypass starts over.
    const AnalysisInput& original;
    const cv::Mat& originalBgr;
    /// Its rotation is what still has to be applied.
    AnalysisInput working;
    // Holds the output of the last stage that ran; while it is valid NV12, nv12() feeds it to the
    // next one.
    EffectStageResult result;
    // Beauty is still to be drawn by the GPU chain. If that chain fails, runStages() bypasses
    // beauty and does not go on to runOnCpu().
    bool beautyOnGpu = false;
    /// Why the GPU chain gave the frame up.
    QString gpuReason;
    /// Own the bytes that `working` and nv12OrConverted() point to.
    StageFrame rotated;
    StageFrame converted;
};

EffectPipeline::RefusedFrames EffectPipeline::RefusedFrames::like(const AnalysisInput& input, const cv::Mat& bgr)
{
    // The size serves only for comparison. After a refusal at revision 7, a frame of the same size
    // at revision 8 no longer matches, and beauty is tried again.
    return {input.nv12Frame.empty() ? bgr.size() : input.nv12Frame.size(), input.structuralRevision};
}

EffectPipeline::~EffectPipeline()
{
    // m_gpu is declared after m_session and so is destroyed before it. Leaving this to the
    // session's own destructor would be too late.
    if (m_session)
        m_session->releaseSharedRenderer();
}

EffectStageResult EffectPipeline::process(const AnalysisInput& input, const cv::Mat& bgr)
{
    // Must come before the latch is tested, or a refusal would outlast the frames it was about.
    // With no refusal stored the comparison is also unequal, and forgetSizeRefusal() then does
    // nothing.
    if (input.beautyActive() && m_refusedFrames != RefusedFrames::like(input, bgr))
        forgetSizeRefusal();
    if (input.beautyActive() && m_beautyFailure)
        return bypassBeautyFailure(input, bgr);

    // Done before the early return, so that switching the green screen off resets the stage even
    // when the frame needs no other work.
    setChromaSessionEnabled(input.greenScreenEnabled);
    if (!input.needsProcessing())
        return EffectStageResult::of(input);

    Run run(input, bgr);
    // The turn on the CPU comes before beauty, which may need an upright picture. It fails only
    // when neither NV12 nor BGR is left.
    if (run.working.rotation != 0 && !mayRotateOnGpu(input) && !run.rotateOnCpu())
        return run.endWith(StageFrame::failed("orientation_input_missing"));
    if (!input.beautyActive())
        return runStages(run);
    if (!m_session)
        return run.endWith(StageFrame::failed("effect_session_missing"));

    // An enabled session draws later, inside the chain; otherwise processFrame() does beauty now
    // and its picture feeds the remaining stages.
    run.beautyOnGpu = m_session->isEnabled();
    if (!run.beautyOnGpu)
        run.result = m_session->processFrame(run.working, run.working.bgrFrame);
    if (run.beautyOnGpu || run.result.valid)
        return runStages(run);
    // A pending readback is no failure: it goes out as it is and nothing is latched, so the next
    // frame tries beauty again.
    if (run.result.status == kReadbackPending)
        return run.result;
    latchBeautyFailure({run.result.status, m_session->phase(), m_session->statusCode()});
    return bypassBeautyFailure(input, bgr);
}

EffectStageResult EffectPipeline::processBypass(const AnalysisInput& input, const cv::Mat& bgr, const QString& reason)
{
    AnalysisInput plain = input;
    plain.beauty = {};
    EffectStageResult result = process(plain, bgr);
    result.requested = true;
    // process() returned early in this case without making a picture, so one is made here from the
    // NV12 frame, or from BGR if there is none.
    if (!plain.needsProcessing()) {
        const Nv12Picture picture = input.nv12();
        result.setFrame(picture.isValid() ? transformedNv12(picture, {}, {}) : nv12FromBgr(bgr, {}));
    }
    result.addReason("beauty:" + reason);
    return result;
}

EffectStageResult EffectPipeline::renderLightPreview(const AnalysisInput& input)
{
    m_gpu.restartReadback();
    Run run(input, input.bgrFrame);
    const Nv12Picture source = input.nv12();
    // An NV12 luma row takes one byte per pixel, so a stride of 1200 cannot hold a row of width
    // 1280.
    if (!source.data || source.stride < source.width)
        return run.endWith(StageFrame::failed("light_preview_input_missing"));

    const OrientationTransform orientation = wholeOrientation(input);
    try {
        const GpuChain::Outcome outcome =
            m_gpu.orient(source, orientation, {input.frameCounter, input.structuralRevision});
        // Only a delivered picture ends the frame here; every other outcome takes the CPU
        // transform below, with the GPU's status kept in the reason.
        if (outcome.kind == GpuChain::Outcome::Delivered)
            return run.endWith(outcome.frame);
        // A readback that failed without spoiling the context, as when memory ran short, costs this frame only:
        // the slot's later cameras keep the GPU, and with it beauty.
        if (outcome.kind != GpuChain::Outcome::ReadbackFailed)
            giveUpGpuAfter(outcome.frame.status);
        else if (m_gpu.isQuarantined())
            disableGpu();
        run.result.reason = "light_preview_gpu:" + outcome.frame.status;
    } catch (...) {
        // An exception brings no status to judge by, so it counts as a GPU fault.
        disableGpu();
        run.result.reason = "light_preview_gpu:exception";
    }
    return run.endWith(orFailure(transformedNv12(source, orientation, "ok_cpu_light_preview_fallback"),
                                 "light_preview_final_transform_failed"));
}

void EffectPipeline::reset()
{
    // The flag is cleared along with the stage, so the next frame with a green screen counts as a
    // fresh start. Of the beauty failures only a size refusal is forgotten.
    m_chroma.reset();
    m_chromaSessionEnabled = false;
    if (m_session)
        m_session->reset();
    m_gpu.restartReadback();
    forgetSizeRefusal();
}

void EffectPipeline::retryBeauty()
{
    // Cleared together with the failure: a refusal left behind would let forgetSizeRefusal() wipe
    // a later, unrelated failure.
    m_refusedFrames.reset();
    m_beautyFailure.reset();
    m_gpu.restartReadback();
    // Nothing turns the GPU back on, so a retry without it is latched as failed at once.
    if (m_gpuDisabled)
        latchBeautyFailure({kGpuQuarantined, kRenderPhase});
}

void EffectPipeline::disableGpu()
{
    m_gpuDisabled = true;
    m_lut.setGpuEnabled(false);
    m_chroma.setGpuEnabled(false);
    m_gpu.quarantine();
}

/// Both edges reset the stage, so that no key colour is carried from one use of the green screen into the next.
void EffectPipeline::setChromaSessionEnabled(bool enabled)
{
    // process() calls this with every frame, so an unchanged value must not reset the stage.
    if (std::exchange(m_chromaSessionEnabled, enabled) != enabled)
        m_chroma.reset();
}

void EffectPipeline::setSdkStageEnabled(bool enabled)
{
    // Only the step from enabled to disabled restarts the readback; the session is told the value
    // on every call.
    if (std::exchange(m_sdkStageEnabled, enabled) && !enabled)
        m_gpu.restartReadback();
    if (m_session)
        m_session->setEnabled(enabled);
}

/// The GPU rotates last, so every stage before has to cope with a picture that is not upright.
bool EffectPipeline::mayRotateOnGpu(const AnalysisInput& input) const
{
    // The background is put in before the GPU rotates, so it would be turned along with the camera
    // picture.
    const bool backgroundWouldTurn = input.greenScreenEnabled && input.greenScreenBackgroundEnabled;
    const bool beautyCopes = !input.beautyActive() || (m_session && m_session->isGpuStageAvailable());
    return !m_gpuDisabled && !backgroundWouldTurn && beautyCopes;
}

EffectStageResult EffectPipeline::runStages(Run& run)
{
    const AnalysisInput& input = run.working;
    const bool keysOrFilters = input.greenScreenEnabled || input.filterActive();
    // When the final transform cancels the camera rotation, the whole orientation is the identity,
    // yet an output is still due. That is why the rotation is also tested by itself below.
    const bool orients = wholeOrientation(input) != OrientationTransform();
    if (!keysOrFilters && !input.beautyActive() && !input.nv12Frame.empty() && (orients || input.rotation != 0))
        return transformOnly(run);
    if (!m_gpuDisabled && (run.beautyOnGpu || keysOrFilters || orients) && runOnGpu(run))
        return run.result;
    if (!run.beautyOnGpu)
        return runOnCpu(run);

    // noteGpuFailure() may have latched a more exact failure already, which then stays. For a size
    // refusal it has stored only the frames, and this call supplies the failure.
    latchBeautyFailure({run.gpuReason.isEmpty() ? "effect_gpu_pipeline_failed" : run.gpuReason, kRenderPhase,
                        m_session->statusCode()});
    return bypassBeautyFailure(run.original, run.originalBgr);
}

/// Moving bytes is cheaper on the CPU than a round trip to the GPU, and has no lag.
EffectStageResult EffectPipeline::transformOnly(Run& run)
{
    m_gpu.restartReadback();
    // No stage has run on this road, so nv12() is the working picture and the whole orientation is
    // applied in one pass.
    return run.endWith(orFailure(transformedNv12(run.nv12(), wholeOrientation(run.working), "ok_cpu_simd_final_frame"),
                                 kTransformFailed));
}

/// False when the frame has to take the CPU road.
bool EffectPipeline::runOnGpu(Run& run)
{
    const AnalysisInput& input = run.working;
    // A null stage is left out. Beauty is also null when processFrame() has already done it, since
    // its picture then enters as the source.
    const GpuChain::Stages stages{.beauty = run.beautyOnGpu ? m_session.get() : nullptr,
                                  .chroma = input.greenScreenEnabled ? &m_chroma : nullptr,
                                  .lut = input.filterActive() ? &m_lut : nullptr,
                                  .orientation = wholeOrientation(input)};
    // The tags belong to the picture going in: those of the beauty result if there is one,
    // otherwise those of the input.
    const FrameTags tags = run.result.valid ? FrameTags{run.result.frameCounter, run.result.revision}
                                            : FrameTags{input.frameCounter, input.structuralRevision};
    GpuChain::Outcome outcome;
    try {
        outcome = m_gpu.run(input, run.nv12OrConverted(), stages, tags);
    } catch (...) {
        disableGpu();
        run.gpuReason = "shared:shared_gpu_exception";
        return false;
    }

    if (outcome.kind == GpuChain::Outcome::Failed || outcome.kind == GpuChain::Outcome::BeautyFailed) {
        noteGpuFailure(run, outcome);
        return false;
    }
    // The delivered picture may come from an earlier run, so its own tags replace the current
    // ones. Other outcomes, a failed readback among them, keep the tags and end the frame with
    // their own status.
    if (outcome.kind == GpuChain::Outcome::Delivered) {
        run.result.frameCounter = outcome.tags.frameCounter;
        run.result.revision = outcome.tags.revision;
    }
    run.result.setFrame(std::move(outcome.frame));
    return true;
}

void EffectPipeline::noteGpuFailure(Run& run, const GpuChain::Outcome& outcome)
{
    const QString& status = outcome.frame.status;
    run.gpuReason = "shared:" + (status.isEmpty() ? "shared_gpu_failed" : status);
    giveUpGpuAfter(status);
    if (!run.beautyOnGpu)
        return;

    // A failure of the beauty stage keeps the session's phase and code, while a quarantine is put
    // down to rendering. A size refusal records the original frame, because process() compares it
    // with inputs that have not been turned.
    if (outcome.kind == GpuChain::Outcome::BeautyFailed)
        latchBeautyFailure({status, m_session->phase(), m_session->statusCode()});
    else if (status == kGpuQuarantined)
        latchBeautyFailure({status, kRenderPhase});
    else if (isSizeRefusal(status))
        m_refusedFrames = RefusedFrames::like(run.original, run.originalBgr);
}

EffectStageResult EffectPipeline::runOnCpu(Run& run)
{
    // A rotation left over here was meant for the GPU. It is done first, so that keying and
    // filtering see an upright picture.
    if (run.working.rotation != 0) {
        run.rotateOnCpu();
        if (!run.rotated.valid && !run.gpuReason.isEmpty())
            return run.endWith(StageFrame::failed("orientation_gpu_fallback_failed"));
    }
    // Set before the stages run, because keyOnCpu() adds its own reason to it.
    run.result.reason = run.gpuReason;

    // Keying comes before the filter, and a failed key skips the filter. A stage that was not
    // asked for counts as a success.
    const bool stagesSucceeded =
        (!run.working.greenScreenEnabled || keyOnCpu(run)) && (!run.working.filterActive() || filterOnCpu(run));
    // No stage made a picture, so the turned frame itself becomes the output. The original
    // rotation is tested because the working one is 0 by now.
    if (stagesSucceeded && !run.result.valid && normalizeRightAngle(run.original.rotation) != 0) {
        run.result.setFrame(run.rotated.valid ? run.rotated : nv12FromBgr(run.working.bgrFrame, "ok_orientation"));
        if (!run.result.valid)
            return run.endWith(StageFrame::failed("orientation_output_failed"));
    }
    return run.applyFinalTransformCpu();
}

bool EffectPipeline::keyOnCpu(Run& run)
{
    const AnalysisInput& input = run.working;
    const ChromaKeyStageResult keyed =
        run.nv12().data ? m_chroma.processNv12(input, run.nv12()) : m_chroma.processBgr(input, input.bgrFrame);
    run.result.addReason(keyed.reason);

    StageFrame converted;
    if (keyed.valid && !keyed.isValidNv12()) {
        // Successful keying goes out as "ok_cpu_chroma" unless its status is "ok_gl_chroma"; that
        // one, and any failure, keeps its name.
        const bool keyedOnCpu = keyed.status.startsWith("ok") && keyed.status != "ok_gl_chroma";
        converted =
            rgbaToPreviewNv12(keyed, input.greenScreenBackgroundEnabled, keyedOnCpu ? "ok_cpu_chroma" : keyed.status);
    }
    // If the conversion failed, the keyed frame is stored without being valid NV12. The result is
    // then false, and nv12() falls back to the working picture for the final transform.
    run.result.setFrame(converted.valid ? converted : StageFrame(keyed));
    return run.result.isValidNv12();
}

bool EffectPipeline::filterOnCpu(Run& run)
{
    // After keying this is the keyed picture, so the colour table also acts on the inserted
    // background.
    const Nv12Picture source = run.nv12OrConverted();
    run.result.setFrame(source.data ? m_lut.processNv12(run.working.filterPath, run.working.filterIntensity, source)
                                    : StageFrame::failed("lut_filter_input_missing"));
    return run.result.valid;
}

/// A stage's own failure, a busy GPU and an awkward frame size all leave the GPU in use.
void EffectPipeline::giveUpGpuAfter(const QString& status)
{
    // A pending readback and a size refusal are ruled out by name, whatever their prefix. A
    // quarantined chain disables the GPU whatever the status says.
    const bool gpuFault = status.startsWith("effect_gpu_") && status != kReadbackPending && !isSizeRefusal(status);
    if (gpuFault || m_gpu.isQuarantined())
        disableGpu();
}

/// The first failure is the one that is reported.
void EffectPipeline::latchBeautyFailure(BeautyFailure failure)
{
    // The reason ends up in the output's status fields, so it must not be empty.
    if (failure.reason.isEmpty())
        failure.reason = "effect_backend_failed";
    if (!m_beautyFailure)
        m_beautyFailure = std::move(failure);
    m_gpu.restartReadback();
}

void EffectPipeline::forgetSizeRefusal()
{
    // Only a failure tied to a frame size is dropped; with no refusal stored, the latched failure
    // stays until retryBeauty().
    if (std::exchange(m_refusedFrames, std::nullopt))
        m_beautyFailure.reset();
}

EffectStageResult EffectPipeline::bypassBeautyFailure(const AnalysisInput& input, const cv::Mat& bgr)
{
    // A failure must be latched by now: process() has either tested for one or just latched it,
    // and runStages() latches before it calls.
    const BeautyFailure failure = *m_beautyFailure;
    EffectStageResult result = processBypass(input, bgr, failure.reason);
    result.runtimeReason = failure.reason;
    result.runtimePhase = failure.phase;
    result.runtimeCode = failure.code;
    return result;
}

} // namespace rerovo_vuz::bytedance_cv
