/*
 * Turns a frame into a premultiplied, keyed picture, optionally laid over a background. The key
 * colour is either fixed by the parameters or followed from frame to frame by the trackers, and a
 * tracking method without a confirmed colour lets the frame through unkeyed. The per-pixel matte
 * comes first, then edge repair, shaping and smoothing over time, each working in place on the
 * output. What is tracked lives in one struct, so that a change of parameters or a reset can drop
 * it in one assignment.
 */
#include "effects/chroma/cpu/chroma_key_cpu_engine.h"

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr int kDetectionsToChangeKind = 3;

/// None for a fixed key.
KeyMode modeOf(DetectionMethod method)
{
    switch (method) {
    case DetectionMethod::TrackedGreen:
        return KeyMode::Green;
    case DetectionMethod::TrackedBlue:
        return KeyMode::Blue;
    case DetectionMethod::TrackedEither:
        return KeyMode::Either;
    default:
        return KeyMode::None;
    }
}

Rgb8 presetColor(const ChromaKeyCpuParams& params)
{
    switch (params.keyPreset) {
    case KeyPreset::Green:
        return kPureGreen;
    case KeyPreset::Blue:
        return kPureBlue;
    case KeyPreset::Magenta:
        return {255, 0, 255};
    default:
        return params.keyColor;
    }
}

// Still premultiplies, so that a caller gets the same kind of pixels whether or not there was a
// key.
void writeUnkeyedFrame(RgbaView input, ImageView<Rgba8> output)
{
    forEachBand(input.height, [&](int first, int end, int) {
        std::transform(input.row(first), input.row(end), output.row(first),
                       [](const Rgba8& pixel) { return Rgba8::premultiplied(pixel.color(), fromByte(pixel.a)); });
    });
}

} // namespace

void ChromaKeyCpuEngine::KindHysteresis::update(BackdropKind seen)
{
    // A different kind starts the count again at 1.
    count = seen == candidate ? count + 1 : 1;
    candidate = seen;
    // The first kind seen is taken at once. Seeing the confirmed kind again clears the candidate:
    // with Wide confirmed, two detections of another kind, one Wide and two more of the other
    // still leave Wide, and a third in a row replaces it.
    if (confirmed == BackdropKind::None || seen == confirmed || count == kDetectionsToChangeKind)
        *this = {.confirmed = seen};
}

void ChromaKeyCpuEngine::setParams(const ChromaKeyCpuParams& params)
{
    // Refers to the parameters inside m_matte, so the comparison has to come before they are
    // replaced below.
    const ChromaKeyCpuParams& old = getParams();
    const bool tracksTheSame = modeOf(params.detectionMethod) != KeyMode::None
                            && params.detectionMethod == old.detectionMethod && params.keyPreset == old.keyPreset
                            && params.keyColor == old.keyColor;
    if (!tracksTheSame)
        m_tracking = {};
    // Comes after the tracking may have been cleared: a surviving colour wins over the preset.
    // With a fixed method nothing survives, so the preset applies on each call.
    m_keyColor = getKeyColor().value_or(presetColor(params));
    m_matte.setParams(params);
}

void ChromaKeyCpuEngine::reset()
{
    m_tracking = {};
    m_temporal.reset();
}

void ChromaKeyCpuEngine::setKeyColor(Rgb8 color)
{
    m_keyColor = color;
    // Only the primary tracker is replaced. The confirmed kind stays while a pending change is
    // dropped, and the grid goes because it was built around the earlier colour.
    m_tracking.trackers.primary = PrimaryKeyTracker(color);
    m_tracking.kind = {.confirmed = m_tracking.kind.confirmed};
    m_tracking.grid.reset();
}

ChromaKeyCpuEngine::Result ChromaKeyCpuEngine::process(const ChromaKeyFrame& input, Rgba8* output)
{
    if (!input.data || !output)
        return Result::NullPointer;
    if (input.width < 1 || input.height < 1)
        return Result::InvalidSize;
    if (!isKnown(input.format))
        return Result::UnsupportedFormat;
    computeMatte(convertToRgba(input, m_rgba), {output, input.width, input.height});
    return Result::Ok;
}

ChromaKeyCpuEngine::Result ChromaKeyCpuEngine::processComposite(const ChromaKeyFrame& input,
                                                                const std::uint8_t* background, Rgba8* output)
{
    // The background is checked before keying, so a null one leaves the output untouched.
    const Result result = background ? process(input, output) : Result::NullPointer;
    if (result == Result::Ok) {
        // Shares m_rgba with the input, so it can be converted only once keying is done.
        const RgbaView behind =
            convertToRgba({background, input.width, input.height, input.stride, input.format}, m_rgba);
        const ImageView<Rgba8> keyed{output, input.width, input.height};
        forEachBand(keyed.height, [&](int first, int end, int) {
            compositeOver(behind.row(first), {keyed.row(first), keyed.row(end)}, m_kernels);
        });
    }
    return result;
}

void ChromaKeyCpuEngine::computeMatte(RgbaView input, ImageView<Rgba8> output)
{
    const ChromaKeyCpuParams& params = getParams();
    const KeyMode mode = modeOf(params.detectionMethod);
    const std::optional<FrameKey> key = mode == KeyMode::None ? FrameKey{Color::of(m_keyColor)} : trackKey(input, mode);
    if (!key)
        return writeUnkeyedFrame(input, output);

    // Fills the output that the later passes read their alphas from. The edge pass also needs the
    // input, for the colours as they were before keying.
    m_matte.apply(input, *key, output);
    m_edges.refineEdges(input, key->color, output);
    m_shaper.apply(params, output);
    if (params.temporalSmoothing > 0)
        m_temporal.apply(params.temporalSmoothing, output);
}

std::optional<FrameKey> ChromaKeyCpuEngine::trackKey(RgbaView input, KeyMode mode)
{
    auto& [trackers, kind, grid] = m_tracking;
    const KeyColorDetection detection = m_detector.detectChromaKeyColor(input, mode);
    const PrimaryKeyTracker::Result update = trackers.update(detection);
    const std::optional<Rgb8> confirmed = trackers.primary.color();
    if (!confirmed)
        return std::nullopt;
    // Kept up to date so that setParams() and the code below work from the same colour as the
    // trackers.
    m_keyColor = *confirmed;

    // Other frames neither count towards a change of kind nor touch the grid.
    if (update.refreshed) {
        kind.update(detection.kind);
        if (update.switched || kind.confirmed != BackdropKind::Wide)
            grid.reset();
        // Both must be Wide: a single differing detection leaves an existing grid alone, but its
        // frame cannot serve to build a new one. After a switch of colour, the grid can be rebuilt
        // from this same frame.
        if (!grid && kind.confirmed == BackdropKind::Wide && detection.kind == BackdropKind::Wide)
            grid = LocalKeyGrid::build(input, Color::of(m_keyColor), detection.modeUsed);
    }
    const std::optional<Rgb8> shade = trackers.secondary.color();
    // The grid is lent, not copied. The pointer holds until m_tracking next changes, which is long
    // enough for the matte pass of this frame.
    return FrameKey{Color::of(m_keyColor), shade ? std::optional(Color::of(*shade)) : std::nullopt, kind.confirmed,
                    grid ? &*grid : nullptr};
}

} // namespace rerovo_vuz::bytedance_cv
