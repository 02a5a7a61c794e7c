/*
 * Turns each pixel's chroma distance from the key into an alpha, takes the key's colour out of
 * what remains, applies the tone curve and writes premultiplied pixels. setParams() prepares the
 * parameters and the gamma table that apply() reads. apply() gathers the constants of one frame in
 * a Frame, which all bands share unchanged, while each band has scratch rows of its own. For each
 * row, keyRows() prepares the keys and, if wanted, the averaged distances; a kernel then keys the
 * pixels it can, and the scalar path does the others.
 */
#include "effects/chroma/cpu/pixel_matte.h"

#include "effects/chroma/cpu/key_kernels.h"
#include "effects/chroma/cpu/lane_pixels.h"
#include "effects/chroma/cpu/matte_rules.h"

#include <bit>

namespace rerovo_vuz::bytedance_cv {
namespace {

using namespace matte;
// Not a kernel of its own: only the baseline's vectors.
namespace lanes = simd_baseline::lanes;

/// No rescue can add anything to such an alpha.
constexpr float kOpaque = 0.999f;

/// With the outermost repeated once at each end.
void fillChromaRow(const Rgba8* pixels, int width, Chroma* padded)
{
    using namespace cv;
    using lanes::all;
    int x = 0;
    for (; x + lanes::count() <= width; x += lanes::count()) {
        // As Color::chroma(), of the colour as it is stored.
        const lanes::Channels pixel = lanes::Channels::load(pixels + x);
        // The three weights of each channel add up to zero, so any grey lands on 0.501961 however
        // bright it is.
        const lanes::Floats cb = v_add(v_add(v_sub(v_mul(all(-0.100644f), pixel.r), v_mul(all(0.338572f), pixel.g)),
                                             v_mul(all(0.439216f), pixel.b)),
                                       all(0.501961f));
        const lanes::Floats cr = v_add(v_sub(v_sub(v_mul(all(0.439216f), pixel.r), v_mul(all(0.398942f), pixel.g)),
                                             v_mul(all(0.040274f), pixel.b)),
                                       all(0.501961f));
        v_store_interleave(reinterpret_cast<float*>(padded + x + 1), cb, cr);
    }
    for (; x < width; ++x)
        padded[x + 1] = pixels[x].color().chroma();
    // Comes last, as it copies the first and last filled entries. The sums below read a neighbour
    // on either side of every pixel, so `padded` needs room for width + 2.
    padded[0] = padded[1];
    padded[width + 1] = padded[width];
}

/// For each pixel of a row, the sum of the distances from `key` of four points that lie around it like a pinwheel,
/// each halfway between two pixels. The three rows are padded.
void sumSurroundingDistances(const Chroma* above, const Chroma* level, const Chroma* below, Chroma key,
                             std::span<float> sums)
{
    // The chroma is averaged before its distance is taken, so that noise on opposite sides of the
    // key cancels out: for a key cb of 0.30, samples of 0.28 and 0.32 give a distance of 0, not
    // 0.02.
    const auto halfway = [key](Chroma one, Chroma other) {
        return chromaDistance(Chroma{(one.cb + other.cb) * 0.5f, (one.cr + other.cr) * 0.5f}, key);
    };
    using namespace cv;
    using lanes::all;
    // The same as halfway(), for a vector of neighbouring pairs.
    const auto halfwayLanes = [key](const Chroma* one, const Chroma* other) {
        lanes::Floats oneCb, oneCr, otherCb, otherCr;
        v_load_deinterleave(reinterpret_cast<const float*>(one), oneCb, oneCr);
        v_load_deinterleave(reinterpret_cast<const float*>(other), otherCb, otherCr);
        const lanes::Floats cb = v_sub(v_mul(v_add(oneCb, otherCb), all(0.5f)), all(key.cb));
        const lanes::Floats cr = v_sub(v_mul(v_add(oneCr, otherCr), all(0.5f)), all(key.cr));
        return v_sqrt(v_add(v_mul(cb, cb), v_mul(cr, cr)));
    };
    // Entry x + 1 of a padded row is pixel x, so x is its left neighbour and x + 2 its right one.
    // The furthest load ends at entry sums.size() + 1, the padding on the right.
    std::size_t x = 0;
    for (; x + lanes::count() <= sums.size(); x += lanes::count()) {
        v_store(&sums[x],
                v_add(v_add(v_add(halfwayLanes(above + x, level + x), halfwayLanes(level + x + 2, below + x + 2)),
                            halfwayLanes(below + x, below + x + 1)),
                      halfwayLanes(above + x + 1, above + x + 2)));
    }
    for (; x < sums.size(); ++x) {
        sums[x] = halfway(above[x], level[x]) + halfway(level[x + 2], below[x + 2]) + halfway(below[x], below[x + 1])
                + halfway(above[x + 1], above[x + 2]);
    }
}

// Flattens the parameters and the key into plain values for the row kernel. These have to agree
// with what Frame does for a single pixel, or the two paths would give different results within
// one row.
PlainMatte plainMatteOf(const ChromaKeyCpuParams& params, const std::optional<std::pair<float, float>>& linearTone,
                        const FrameKey& key, float spillWidth, bool rescuesForeground)
{
    PlainMatte plain{.similarity = params.similarity,
                     .smoothness = params.smoothness,
                     .spillWidth = spillWidth,
                     .opacity = params.opacity,
                     .alphaLow = params.alphaLow,
                     .alphaHigh = params.alphaHigh,
                     .shadowKeep = params.shadowKeep,
                     .edgeDecontaminate = params.edgeDecontaminate,
                     .detail = params.detail,
                     .rescuesDull = params.detectionMethod == DetectionMethod::FixedColor,
                     .rescuesForeground = rescuesForeground,
                     .keyIsBlue = key.color.isBlueDominant(),
                     .keyLuma = key.color.luma()};
    // As levelled() does it, for a coverage of 1 and an alpha of 255.
    const float alpha = 1 * fromByte(255) * params.opacity;
    // An empty range switches levelling off, and testing for it first also avoids dividing by
    // zero. With an opacity of 0.8 and levels of 0.1 and 0.9, an opaque pixel gets 0.7 / 0.8 =
    // 0.875.
    plain.alphaOfOpaque = params.alphaLow >= params.alphaHigh ? alpha
                        : alpha <= params.alphaLow            ? 0.0f
                        : alpha >= params.alphaHigh           ? 1.0f
                                                    : (alpha - params.alphaLow) / (params.alphaHigh - params.alphaLow);
    if (key.secondary) {
        plain.hasSecondary = true;
        plain.secondaryLuma = key.secondary->luma();
        plain.secondaryCb = key.secondary->chroma().cb;
        plain.secondaryCr = key.secondary->chroma().cr;
    }
    if (linearTone) {
        plain.linearTone = true;
        std::tie(plain.gain, plain.offset) = *linearTone;
    }
    return plain;
}

} // namespace

void PixelMatte::ToneCurve::set(const ChromaKeyCpuParams& params)
{
    m_gain = contrastFactor(params.contrast);
    m_offset = params.brightness * 0.5f;
    m_exponent = 1 / contrastFactor(params.gamma);
    // The old table may stay, because the call operator tests the same exponent before it uses the
    // table.
    if (m_exponent == 1)
        return;
    for (std::size_t level = 0; level < m_gammaTable.size(); ++level)
        m_gammaTable[level] = std::pow(static_cast<float>(level) / 255, m_exponent);
}

inline Color PixelMatte::ToneCurve::operator()(Color color) const
{
    // The table lookup needs channels from 0 to 1.
    color = color.clamped();
    if (m_exponent != 1)
        color = {applyGamma(color.r), applyGamma(color.g), applyGamma(color.b)};
    // Contrast and brightness come after gamma and can leave the range: with a gain of 1.5 and an
    // offset of 0.1, 0.4 becomes 0.7, but 0.8 becomes 1.3 and is cut to 1.
    return (color * m_gain + Color::grey(m_offset)).clamped();
}

float PixelMatte::ToneCurve::applyGamma(float channel) const
{
    const float level = channel * 255;
    // Capped at 254 so that the entry above exists: a channel of 1 gives level 255, and the
    // interpolation then lands wholly on entry 255. A channel of 0.5 falls midway between entries
    // 127 and 128.
    const int below = std::min(static_cast<int>(level), 254);
    return std::lerp(m_gammaTable[below], m_gammaTable[below + 1], level - static_cast<float>(below));
}

/// The parameters and the key, with what follows from them for every pixel of one frame.
class PixelMatte::Frame {
public:
    // A positive spillOverride replaces spill. Members are initialised in the order of their
    // declaration, so m_spillWidth and m_rescuesForeground have to stay declared before m_plain,
    // which is built from them.
    Frame(const ChromaKeyCpuParams& params, const ToneCurve& tone, const FrameKey& key, const KeyKernels& kernels)
        : m_params(params)
        , m_tone(tone)
        , m_key(key)
        , m_spillWidth(params.spillOverride > 0 ? params.spillOverride : params.spill)
        , m_rescuesForeground(key.kind != BackdropKind::None
                              && (params.detectionMethod == DetectionMethod::TrackedGreen
                                  || params.detectionMethod == DetectionMethod::TrackedEither))
        , m_plain(plainMatteOf(params, tone.linear(), key, m_spillWidth, m_rescuesForeground))
        , m_keyPlainPixels(kernels.keyPlainPixels)
    {
    }

    /// `surroundings` is null unless distances are averaged.
    void keyRow(const Rgba8* input, const Color* keys, const float* surroundings, std::span<Rgba8> output,
                PixelLeft* left) const
    {
        const auto width = static_cast<int>(output.size());
        int leftCount = 0;
        // The kernel works from the left and returns where it stopped. Pixels before that point
        // which it could not finish are listed in `left`, which needs room for a whole row.
        int x = m_keyPlainPixels(m_plain, input, keys, surroundings, width, output.data(), left, leftCount);
        // These come with their colour, alpha and distance worked out, so only the matte rules
        // remain to be applied.
        for (const PixelLeft& pixel : std::span(left, leftCount))
            output[pixel.x] = mattePixel({pixel.r, pixel.g, pixel.b}, pixel.alpha, keys[pixel.x], pixel.distance);
        for (; x < width; ++x) {
            const Color color = input[x].straightColor();
            float distance = chromaDistance(color, keys[x]);
            // The pixel itself counts once and each of the four points around it twice, hence the
            // ninth. A noisy pixel at 0.27 among points at 0.09 each gets (0.27 + 0.72) / 9 =
            // 0.11.
            if (surroundings)
                distance = (distance + 2 * surroundings[x]) * (1.0f / 9);
            // The secondary key can only bring a pixel closer to being keyed out, never further
            // from it.
            if (m_key.secondary && isInShadow(color, m_key.color))
                distance = std::min(distance, chromaDistance(color, *m_key.secondary));
            output[x] = mattePixel(color, fromByte(input[x].a), keys[x], distance);
        }
    }

private:
    /// Whether the secondary key, of which there must be one, applies to a pixel.
    bool isInShadow(Color pixel, Color key) const
    {
        // The pixel must lean towards the key's colour, be darker than the main key and be about
        // as bright as the secondary one. With lumas of 0.6 and 0.4 for the two keys, it passes
        // from 0.22 to 0.575.
        return (key.isBlueDominant() ? pixel.blueLead() : pixel.greenLead()) >= fromByte(12)
            && pixel.luma() <= m_key.color.luma() - 0.025f && std::abs(pixel.luma() - m_key.secondary->luma()) <= 0.18f;
    }

    // Keeps foregroundRescue() from bringing back backdrop that lies in shadow.
    bool isNearSecondaryKey(Color pixel, Color key) const
    {
        if (!m_key.secondary || !isInShadow(pixel, key))
            return false;
        const float distance = chromaDistance(pixel, *m_key.secondary);
        // The tiny margin lets the main key win a tie. The second bound is the distance at which
        // keyRamp() reaches 1.
        return distance + 0.000001f < chromaDistance(pixel, m_key.color)
            && distance < m_params.similarity + m_params.smoothness;
    }

    Rgba8 mattePixel(Color pixel, float ownAlpha, Color key, float distance) const
    {
        const float alpha = levelled(coverageOf(pixel, key, distance) * ownAlpha * m_params.opacity);
        // Nothing of the colour would survive multiplication by 0, so the cleaning is skipped.
        if (alpha == 0)
            return {};
        // The tone curve comes after the cleaning, which compares the pixel with a key that has
        // not been through the curve.
        return Rgba8::premultiplied(m_tone(cleaned(pixel, key, distance, alpha)), alpha);
    }

    // Starts from the distance alone: with a similarity of 0.1 and a smoothness of 0.2, a distance
    // of 0.15 is a quarter of the way and gives 0.25 * 0.5 = 0.125. The later steps only ever
    // raise that, which is why a nearly opaque result can return early.
    float coverageOf(Color pixel, Color key, float distance) const
    {
        float alpha = keyRamp(distance, m_params.similarity, m_params.smoothness);
        if (alpha >= kOpaque)
            return alpha;
        if (m_params.detectionMethod == DetectionMethod::FixedColor)
            alpha = std::max(alpha, lowSaturationRescue(pixel, key));
        // foregroundRescue() judges by the lead of green, so a blue key has no use for it.
        if (m_rescuesForeground && !key.isBlueDominant()) {
            const float rescued = foregroundRescue(pixel, key, m_key.kind == BackdropKind::Partial);
            if (rescued > alpha && !isNearSecondaryKey(pixel, key))
                alpha = rescued;
        }
        // shadowAlpha() looks at brightness only, so the chroma is checked here. With a key luma
        // of 0.6, a pixel luma of 0.36 and full strength it gives 0.5 * (0.9 - 0.6) / 0.6 = 0.25.
        if (m_params.shadowKeep > 0 && distance <= 2 * m_params.similarity)
            alpha = std::max(alpha, shadowAlpha(pixel, key, m_params.shadowKeep));
        // Has to be last, since the gain depends on the alpha reached so far.
        if (m_params.darkDetail > 0)
            alpha = std::min(1.0f, alpha + darkDetailGain(pixel, key, alpha, m_params.darkDetail));
        return alpha;
    }

    float levelled(float alpha) const
    {
        // Stretches the range between the two levels to 0 to 1: with 0.1 and 0.9, an alpha of 0.3
        // becomes 0.25. plainMatteOf() repeats this for opaque pixels, so the two must change
        // together.
        const float low = m_params.alphaLow;
        const float high = m_params.alphaHigh;
        if (low >= high)
            return alpha;
        return alpha <= low ? 0 : alpha >= high ? 1 : (alpha - low) / (high - low);
    }

    // `alpha` is the final one, after opacity and levels, while `distance` still belongs to the
    // pixel before any cleaning.
    Color cleaned(Color pixel, Color key, float distance, float alpha) const
    {
        pixel = decontaminateEdgePixel(pixel, key, alpha, m_params.edgeDecontaminate);
        // The same start as the alpha but a width of its own, so spill can be removed from solid
        // pixels too. With a similarity of 0.1, a smoothness of 0.05 and a spill width of 0.2, a
        // distance of 0.2 is fully opaque, yet keeps only 0.35.
        float keep = keyRamp(distance, m_params.similarity, m_spillWidth);
        if (m_params.greenForegroundKeep)
            keep = std::min(1.0f, keep + greenForegroundGain(pixel, alpha));
        // Detail strengthens despilling outside the soft edge only; a detail of 1 scales `keep` by
        // 0.79.
        if (m_params.detail > 0 && !(alpha > 0.1f && alpha < 0.9f))
            keep *= 1 - 0.21f * m_params.detail;
        // defringeHair() works on the green that despilling has left, so the order matters. A
        // negative detail counts as 0 for the boost.
        return defringeHair(despillPixel(pixel, key, keep, alpha, std::max(m_params.detail, 0.0f)), key, keep, alpha);
    }

    const ChromaKeyCpuParams m_params;
    // Refers to the curve of the PixelMatte, which must not change while a Frame is in use.
    const ToneCurve& m_tone;
    const FrameKey m_key;
    const float m_spillWidth;
    const bool m_rescuesForeground;
    const PlainMatte m_plain;
    const decltype(KeyKernels::keyPlainPixels) m_keyPlainPixels;
};

void PixelMatte::setParams(const ChromaKeyCpuParams& params)
{
    m_params = params;
    // The curve is derived from the parameters, so both are replaced together.
    m_tone.set(params);
}

void PixelMatte::apply(RgbaView input, const FrameKey& key, ImageView<Rgba8> output)
{
    const Frame frame(m_params, m_tone, key, m_kernels);
    // Each band writes to its own entry of m_rows, so bands need no lock. Two calls of apply() on
    // one object at the same time would share that scratch.
    forEachBand(input.height,
                [&](int first, int end, int band) { keyRows(frame, input, key, output, first, end, m_rows[band]); });
}

void PixelMatte::keyRows(const Frame& frame, RgbaView input, const FrameKey& key, ImageView<Rgba8> output, int first,
                         int end, Rows& rows) const
{
    const int width = input.width;
    const std::span keys(rows.keys.view(width, 1).pixels, width);
    // Enough for the whole band if there is no grid; otherwise each row overwrites it.
    std::ranges::fill(keys, key.color);

    // The averaging measures against a single key, so it is off when a grid varies the key across
    // the frame.
    const bool averages = m_params.multiSampleDistance && !key.grid;
    const std::span surroundings(rows.distances.view(width, 1).pixels, width);
    const ImageView<Chroma> chromas = rows.chromas.view(width + 2, 3);
    // Three slots hold the rows around the current one: at row 5, rows 4, 5 and 6 lie in slots 1,
    // 2 and 0. Clamping makes the row beyond the top or bottom share the slot of the outermost
    // row.
    const auto chromaRow = [&](int y) { return chromas.row(std::clamp(y, 0, input.height - 1) % 3); };
    // Fills the slots for the row above the band and its first row, so that the loop has to add
    // just the row below each time.
    if (averages) {
        fillChromaRow(input.clampedRow(first - 1), width, chromaRow(first - 1));
        fillChromaRow(input.row(first), width, chromaRow(first));
    }

    for (int y = first; y < end; ++y) {
        if (key.grid)
            key.grid->interpolateRow(y, input.height, keys);
        if (averages) {
            // Replaces the row that has dropped out of the window; it must happen before the sums
            // are taken.
            fillChromaRow(input.clampedRow(y + 1), width, chromaRow(y + 1));
            sumSurroundingDistances(chromaRow(y - 1), chromaRow(y), chromaRow(y + 1), key.color.chroma(), surroundings);
        }
        frame.keyRow(input.row(y), keys.data(), averages ? surroundings.data() : nullptr,
                     std::span(output.row(y), width), rows.left.view(width, 1).pixels);
    }
}

} // namespace rerovo_vuz::bytedance_cv
