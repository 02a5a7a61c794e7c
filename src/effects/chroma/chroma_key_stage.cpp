/*
 * Runs the green-screen step on the GPU where settings allow it, and on the CPU engine otherwise
 * or when the GPU fails. Once a frame is accepted, beginFrame() drops what was learnt from a
 * different picture and gives the engine the current settings. The two keyers hand the tracked
 * colour to each other, so that a change of keyer need not start from nothing. For the chain,
 * prepareShared() and processShared() pass to the GPU keyer, and its provisional colour becomes
 * final in syncGpuKeyColor().
 */
#include "effects/chroma/chroma_key_stage.h"

#include "effects/stage_status.h"

#include <opencv2/core/utility.hpp>

namespace rerovo_vuz::bytedance_cv {
namespace {

using effects::runtime::EffectGpuFrameContext;
using effects::runtime::GpuFrameView;

constexpr int kInvalidFrame = -3;
constexpr int kNoBackground = -5;

ChromaKeyStageResult failure(const QString& status, int errorCode)
{
    return {StageFrame::failed(status), {}, errorCode};
}

DetectionMethod detectionMethodOf(const GreenScreenSettings& settings)
{
    // A manual colour counts only while automatic tracking is off. With tracking on, a mode that
    // is neither green nor blue follows either colour.
    if (!autoKeyColorActive(settings))
        return settings.manualColor ? DetectionMethod::FixedColor : DetectionMethod::Fixed;
    const KeyMode mode = keyMode(settings);
    return mode == KeyMode::Green ? DetectionMethod::TrackedGreen
         : mode == KeyMode::Blue  ? DetectionMethod::TrackedBlue
                                  : DetectionMethod::TrackedEither;
}

QString cpuSuccessStatus(const AnalysisInput& input)
{
    // There is room for one remark, so unsupported parameters hide the one about the virtual
    // background. Both still count as success.
    if (hasUnsupportedParams(input.greenScreen))
        return QStringLiteral("ok_unsupported_chroma_params");
    return input.virtualBackgroundEnabled ? QStringLiteral("ok_chroma_overrode_virtual_background")
                                          : QStringLiteral("ok");
}

} // namespace

void ChromaKeyStage::reset()
{
    m_engine.reset();
    m_gpuKeyer.reset();
    m_background.clear();
    // A default QSize is -1 x -1, which no real frame matches even when turned, so the next
    // beginFrame() starts afresh.
    m_lastUprightSize = {};
}

ChromaKeyStageResult ChromaKeyStage::processNv12(const AnalysisInput& input, const Nv12Picture& picture)
{
    if (!input.greenScreenEnabled)
        return endRun();
    if (!picture.isValid())
        return failure("chroma_invalid_nv12_frame", kInvalidFrame);
    beginFrame(input, picture.size());

    // Tells why the CPU did the work. It also stands for a GPU that is switched off, and gives way
    // to the GPU's own status after a failed attempt; a frame keyed there returns without a
    // reason.
    QString reason = QStringLiteral("independent:chroma_gl_not_supported");
    if (m_gpuEnabled && gpuSupported(input.greenScreen)) {
        offerEngineKeyToGpu();
        StageFrame keyed = m_gpuKeyer.processNv12(input, picture);
        if (keyed.valid) {
            syncGpuKeyColor();
            return {std::move(keyed)};
        }
        reason = "independent:" + keyed.status;
    }
    // The engine already has this frame's settings from beginFrame(), so a fallback needs no
    // further preparation.
    ChromaKeyStageResult result =
        keyOnCpu(input, {picture.data, picture.width, picture.height, picture.stride, ChromaKeyPixelFormat::Nv12});
    result.reason = std::move(reason);
    return result;
}

ChromaKeyStageResult ChromaKeyStage::processBgr(const AnalysisInput& input, const cv::Mat& bgr)
{
    if (!input.greenScreenEnabled)
        return endRun();
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return failure("chroma_invalid_bgr_frame", kInvalidFrame);
    beginFrame(input, {bgr.cols, bgr.rows});
    // The step is the row length in bytes, not 3 x cols: a view 100 pixels wide into a BGR image
    // of 640 has a step of 1920.
    return keyOnCpu(input, {bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), ChromaKeyPixelFormat::Bgr});
}

bool ChromaKeyStage::prepareShared(const AnalysisInput& input, const Nv12Picture& picture, const std::string& placement,
                                   const KeyColorTransform& transform, PreparedChromaKey& prepared, QString& status)
{
    prepared = {};
    if (!input.greenScreenEnabled || !gpuSupported(input.greenScreen))
        return fail(status, "chroma_shared_not_supported");
    beginFrame(input, picture.size());
    offerEngineKeyToGpu();
    return m_gpuKeyer.prepareShared(input, picture, placement, transform, prepared, status);
}

bool ChromaKeyStage::processShared(EffectGpuFrameContext& context, const GpuFrameView& input,
                                   const PreparedChromaKey& prepared, GpuFrameView& output, QString& status)
{
    return m_gpuKeyer.processShared(context, input, prepared, output, status);
}

void ChromaKeyStage::syncGpuKeyColor()
{
    // Committed first, so that the engine gets the settled colour. If the GPU tracks none, the
    // engine keeps its own.
    m_gpuKeyer.commitKeyState();
    if (const std::optional<Rgb8> color = m_gpuKeyer.trackedKeyColor())
        m_engine.setKeyColor(*color);
}

ChromaKeyStageResult ChromaKeyStage::endRun()
{
    // Switching the effect off forgets the colour and the background, so switching it on learns
    // anew. Error code 0 sets this apart from a real failure.
    reset();
    return failure("chroma_not_requested", 0);
}

void ChromaKeyStage::beginFrame(const AnalysisInput& input, QSize size)
{
    // The chain may key a frame on its side that the CPU keys upright, and that is no new picture.
    const QSize uprightSize = normalizeRightAngle(input.rotation) % 180 == 0 ? size : size.transposed();
    // With 1920x1080 as the last upright size, the same frame size at a rotation of 90 gives
    // 1080x1920: a turn, so the colour is kept. 1280x720 matches neither way round and resets both
    // keyers.
    if (uprightSize != m_lastUprightSize) {
        // A camera that turns still faces the same backdrop: its colour holds, though not where the light falls on it.
        if (uprightSize != m_lastUprightSize.transposed())
            reset();
        else if (const std::optional<Rgb8> color = m_engine.getKeyColor())
            m_engine.setKeyColor(*color);
    }
    // Must follow reset(), which empties this size; the other way round, each frame after a change
    // would look like a new picture.
    m_lastUprightSize = uprightSize;

    // Also for a frame that the GPU will key. Otherwise the engine would go on offering a colour that is no longer
    // wanted, and would drop the one that it was handed as soon as it got its turn.
    applyEngineParams(input.greenScreen);
}

void ChromaKeyStage::applyEngineParams(const GreenScreenSettings& settings)
{
    // The GPU keyer derives its controls with the same function, so both read the settings alike.
    // shadowKeep and detail go to the engine alone, as the GPU keyer sets no uniform for them.
    const KeyControls controls = KeyControls::of(settings);
    m_engine.setParams({
        .keyPreset = settings.manualColor ? KeyPreset::Custom : KeyPreset::Green,
        .keyColor = fixedKeyColor(settings),
        .detectionMethod = detectionMethodOf(settings),
        .similarity = controls.similarity,
        .smoothness = controls.smoothness,
        .spill = controls.spill,
        .contrast = controls.contrast,
        .brightness = controls.brightness,
        .opacity = controls.opacity,
        .dilatePasses = 1,
        .blurRadius = 2,
        .alphaLow = 0.01f,
        .alphaHigh = 0.99f,
        .shadowKeep = controls.shadowKeep,
        .edgeDecontaminate = 0.12f,
        .temporalSmoothing = 0.65f,
        .detail = controls.detail,
    });
}

void ChromaKeyStage::offerEngineKeyToGpu()
{
    // Offered only while the GPU tracks no colour, since a seed counts as confirmed and would
    // displace what it found itself.
    if (const std::optional<Rgb8> color = m_engine.getKeyColor(); color && !m_gpuKeyer.trackedKeyColor())
        m_gpuKeyer.seedKeyColor(*color);
}

ChromaKeyStageResult ChromaKeyStage::keyOnCpu(const AnalysisInput& input, const ChromaKeyFrame& frame)
{
    // First, since a frame that cannot be finished must not move the engine's key or its memory of earlier frames.
    if (input.greenScreenBackgroundEnabled
        && !m_background.load(input.backgroundImagePath, {frame.width, frame.height}))
        return failure("chroma_background_not_found", kNoBackground);

    // The product starts as qsizetype to stay clear of int's limit in 64-bit builds: 4 x 30000 x
    // 20000 is 2.4 billion. The view below is made after the resize, which may move the memory.
    m_keyed.resize(qsizetype{sizeof(Rgba8)} * frame.width * frame.height);
    const ImageView<Rgba8> keyed{reinterpret_cast<Rgba8*>(m_keyed.data()), frame.width, frame.height};
    if (const auto result = m_engine.process(frame, keyed.pixels); result != ChromaKeyCpuEngine::Result::Ok)
        return failure("chroma_process_failed", static_cast<int>(result));
    // Unlike offerEngineKeyToGpu(), this replaces a colour that the GPU already has, because the
    // engine has just seen the newest frame.
    if (const std::optional<Rgb8> color = m_engine.getKeyColor())
        m_gpuKeyer.seedKeyColor(*color);

    // Without a background the RGBA result goes out uncomposited.
    if (input.greenScreenBackgroundEnabled)
        compositeRows(keyed);
    return {{m_keyed, frame.width, frame.height, FramePixelFormat::Rgba, true, cpuSuccessStatus(input)}};
}

void ChromaKeyStage::compositeRows(ImageView<Rgba8> keyed) const
{
    cv::parallel_for_(cv::Range(0, keyed.height), [&](const cv::Range& rows) {
        // Each range starts at the same row in both images: for rows 100 to 200, both begin at row
        // 100 and the keyed part ends where row 200 starts. This relies on a background of the
        // frame's width without padding, as load() was asked for.
        compositeOver(m_background.rgba().ptr<Rgba8>(rows.start), {keyed.row(rows.start), keyed.row(rows.end)});
    });
}

} // namespace rerovo_vuz::bytedance_cv
