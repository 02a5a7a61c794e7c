#include "effects/effect_passes.h"

#include "base/logging.h"
#include "frames/conversion.h"

namespace rerovo_vuz {
namespace {

using bytedance_cv::AnalysisInput;
using bytedance_cv::AnalysisOutput;

constexpr auto kIdleWait = 100ms;
constexpr auto kFrameWait = 30ms;
constexpr auto kNoWait = 0ms;
constexpr long long kWarningIntervalMs = 5000;

constexpr char kInactiveState[] =
    R"({"schema":1,"state":"inactive","phase":"","code":0,"reason":"","retry_revision":0})";

/// A frame that is only turned or mirrored can serve as the preview itself.
bool previewFollowsFinalFrame(const EffectRequestSnapshot& request)
{
    return request.lightLinkagePreviewEnabled && request.needsProcessing() && !request.hasVisualEffects();
}

AnalysisInput orientationInput(const EffectRequestSnapshot& request, const cv::Mat& nv12)
{
    AnalysisInput input;
    input.setNv12Frame(nv12);
    input.rotation = request.rotation;
    input.finalFlipHorizontal = request.finalFlipHorizontal;
    input.finalFlipVertical = request.finalFlipVertical;
    input.finalRotation = request.finalRotation;
    input.settingsRevision = request.settingsRevision;
    input.structuralRevision = request.structuralRevision;
    return input;
}

/// Empty when the buffer does not hold a whole frame.
cv::Mat wrapNv12(const platform::BufferLock& lock, int width, int height)
{
    const std::span<const std::uint8_t> bytes = lock.bytes();
    if (lock.status().failed() || !bytes.data() || !holdsNv12Frame(std::ssize(bytes), width, height))
        return {};
    return nv12View(bytes.data(), width, height);
}

/// Whether `output` was made for the pass's request, and the settings have not changed in kind since.
bool isCurrent(const AnalysisOutput& output, const EffectRequestSnapshot& request, const EffectRequestSnapshot& now)
{
    return output.valid && output.revision == request.structuralRevision
        && now.structuralRevision == request.structuralRevision;
}

EffectFrame frameOf(const AnalysisOutput& output)
{
    return {output.frame, output.width, output.height, static_cast<int>(output.pixelFormat)};
}

void logDroppedFrame(const char* error)
{
    logThrottled("effect_worker.exception", kWarningIntervalMs, LogLevel::Error,
                 "Effect worker dropped a frame: error=%s", error);
}

} // namespace

Clock::Duration EffectPasses::runOne() noexcept
{
    try {
        return runPass();
    } catch (const std::exception& error) {
        logDroppedFrame(error.what());
    } catch (...) {
        logDroppedFrame("unknown");
    }
    return kFrameWait;
}

Clock::Duration EffectPasses::runPass()
{
    if (!m_runtime)
        m_runtime.emplace();
    const EffectRequestSnapshot request = m_hooks.request();
    m_runtime->setChromaKeySessionEnabled(request.greenScreenEnabled);
    m_hooks.setBeautyStageActive(request.beautyActive());

    const bool previewed =
        request.lightLinkagePreviewEnabled && !previewFollowsFinalFrame(request) && renderLightPreview(request);
    if (request.needsProcessing())
        return processRetainedFrame(request) ? kNoWait : kFrameWait;

    becomeInactive();
    if (!request.lightLinkagePreviewEnabled)
        return kIdleWait;
    return previewed ? kNoWait : kFrameWait;
}

void EffectPasses::becomeInactive()
{
    announceState(kInactiveState);
    m_buffers.retainedEffectInput.reset();
    m_stats = {};
}

/// False when there was no new frame.
bool EffectPasses::renderLightPreview(const EffectRequestSnapshot& request)
{
    const std::optional<cv::Mat> nv12 = m_buffers.lightPreviewFrames.take();
    if (nv12 && !nv12->empty())
        emitPreviewIfWanted(request, m_runtime->renderLightPreview(orientationInput(request, *nv12)));
    return nv12.has_value();
}

/// False when there was no new frame.
bool EffectPasses::processRetainedFrame(const EffectRequestSnapshot& request)
{
    const std::optional<RetainedEffectSlot> slot = m_buffers.retainedEffectInput.take();
    if (!slot)
        return false;

    // The capture's buffer is read in place, and stays locked until the frame is done.
    std::optional<platform::BufferLock> lock;
    cv::Mat nv12 = slot->nv12;
    if (nv12.empty() && slot->buffer)
        nv12 = wrapNv12(lock.emplace(*slot->buffer), slot->width, slot->height);

    if (nv12.empty()) {
        logThrottled("win.effect_input.lock_failed", kWarningIntervalMs, LogLevel::Warning, "%s",
                     "Effect worker dropped an unavailable retained NV12 buffer");
    } else {
        process(request, inputFor(request, nv12, slot->bgr));
    }
    return true;
}

AnalysisInput EffectPasses::inputFor(const EffectRequestSnapshot& request, const cv::Mat& nv12, cv::Mat bgr)
{
    AnalysisInput input = orientationInput(request, nv12);
    input.bgrFrame = bgr.empty() && request.beautyActive() ? nv12ToBgr(nv12) : std::move(bgr);
    input.virtualBackgroundEnabled = request.virtualBackgroundEnabled;
    input.greenScreenEnabled = request.greenScreenEnabled;
    input.greenScreenBackgroundEnabled = request.greenScreenBackgroundEnabled;
    input.greenScreen = m_hooks.greenScreenSettings();
    input.backgroundImagePath = m_hooks.backgroundImagePath();
    input.filterPath = request.filterPath;
    input.filterIntensity = request.filterIntensity;
    input.beauty = request.beauty;
    input.retryRevision = request.retryRevision;
    input.frameCounter = ++m_frameCounter;
    return input;
}

void EffectPasses::process(const EffectRequestSnapshot& request, const AnalysisInput& input)
{
    const Clock::TimePoint start = steadyClock().now();
    const AnalysisOutput output = m_runtime->analyze(input);
    announceState(output.runtimeStateJson);
    m_stats.noteOutcome(output);

    if (output.isValidNv12() && isCurrent(output, request, m_hooks.request())) {
        m_stats.noteEmitted(steadyClock().now() - start);
        m_hooks.finalFrame(frameOf(output), {request.rotation, request.finalFlipHorizontal, request.finalFlipVertical,
                                             request.finalRotation});
        if (previewFollowsFinalFrame(request))
            emitPreviewIfWanted(request, output);
    }
    m_stats.logWhenDue(request, output);
}

void EffectPasses::emitPreviewIfWanted(const EffectRequestSnapshot& request, const AnalysisOutput& output) const
{
    const EffectRequestSnapshot now = m_hooks.request();
    if (now.lightLinkagePreviewEnabled && isCurrent(output, request, now))
        m_hooks.lightLinkagePreviewFrame(frameOf(output));
}

void EffectPasses::announceState(const QByteArray& document)
{
    if (!document.isEmpty() && std::exchange(m_lastState, document) != document)
        m_hooks.runtimeStateChanged(QString::fromUtf8(document));
}

} // namespace rerovo_vuz
