/*
 * Reshapes the alpha of a keyed picture, within one frame and from one frame to the next.
 * MatteShaper copies the alpha into a byte plane, erodes and dilates it there, and blurs or
 * sharpens it on the way back into the picture. TemporalMatteState keeps a float matte that is
 * both the previous frame's result and the place where the new one is written, so frames must come
 * in order. Both split their rows into bands, and a band writes only its own rows.
 */
#include "effects/chroma/cpu/matte_filters.h"

#include "effects/chroma/cpu/alpha_planes.h"
#include "effects/chroma/cpu/lane_pixels.h"

#include <span>
#include <utility>

namespace rerovo_vuz::bytedance_cv {
namespace {

// Not a kernel of its own: only the baseline's vectors.
namespace lanes = simd_baseline::lanes;

// Falls off with distance but is not normalised, so callers divide by the sum: a radius of 1
// weighs 0.5, 1 and 0.5, which is 2 in all.
float blurWeight(int offset)
{
    return 1 / static_cast<float>(std::abs(offset) + 1);
}

// Adds to what `sums` already holds, so it must be zeroed before the first call. `values` must
// reach as far as `sums` does.
template <class Value>
void accumulate(std::span<float> sums, const Value* values, float weight)
{
    for (std::size_t x = 0; x < sums.size(); ++x)
        sums[x] += static_cast<float>(values[x]) * weight;
}

// A change of up to 0.45 keeps the full `strength`; from there to 0.8 the pull of the previous
// frame shrinks to 0.05 at most. At strength 0.5, going from 0.7 to 0.5 gives 0.6, while going
// from 0.1 to 0.9 gives 0.86.
float blended(float alpha, float previous, float strength)
{
    const float movement = clamp01((std::abs(alpha - previous) - 0.45f) * (1 / 0.35f));
    const float inertia = strength + (std::min(strength, 0.05f) - strength) * movement;
    // Where the subject has just left, the backdrop would trail behind it.
    const bool vanished = alpha <= 0.01f && previous - alpha >= 0.2f;
    const float result = vanished ? alpha : alpha + (previous - alpha) * inertia;
    // A fading alpha would otherwise end among the denormal numbers, which are slow, and stay there.
    return result < 0.000001f ? 0 : result;
}

/// blended() for whole vectors of a row, the same arithmetic in the same order. Returns how many pixels it did.
int blendLanes(const Rgba8* pixels, float* alphas, int width, float strength)
{
    using namespace cv;
    using lanes::all;
    const lanes::Floats least = all(std::min(strength, 0.05f));
    int x = 0;
    for (; x + lanes::count() <= width; x += lanes::count()) {
        const lanes::Floats alpha = lanes::Channels::load(pixels + x).a;
        const lanes::Floats previous = vx_load(alphas + x);
        const lanes::Floats movement =
            lanes::clamp01(v_mul(v_sub(v_abs(v_sub(alpha, previous)), all(0.45f)), all(1 / 0.35f)));
        // Constants and order must stay equal to those in blended(), which finishes the same row,
        // or its last pixels would differ from the rest.
        const lanes::Floats inertia = v_add(all(strength), v_mul(v_sub(least, all(strength)), movement));
        const lanes::Floats vanished = v_and(v_le(alpha, all(0.01f)), v_ge(v_sub(previous, alpha), all(0.2f)));
        const lanes::Floats result = v_select(vanished, alpha, v_add(alpha, v_mul(v_sub(previous, alpha), inertia)));
        v_store(alphas + x, v_select(v_lt(result, all(0.000001f)), all(0), result));
    }
    return x;
}

} // namespace

void MatteShaper::apply(const ChromaKeyCpuParams& params, ImageView<Rgba8> keyed)
{
    // Sharpening needs a blurred matte to compare with, so it counts as a blur and gets a radius
    // of at least 1 below.
    const bool blurs = params.blurRadius > 0 || params.sharpen;
    if (!blurs && params.erodePasses <= 0 && params.dilatePasses <= 0)
        return;

    BytePlane alpha = m_alpha.view(keyed.width, keyed.height);
    BytePlane spare = m_spare.view(keyed.width, keyed.height);
    forEachBand(keyed.height, [&](int first, int end, int) {
        extractAlpha(rowsOf<const Rgba8>(keyed, first, end), rowsOf(alpha, first, end));
    });
    // Each pass reads one plane and writes the other, so no row sees neighbours that the same pass
    // has already changed. The swap after each pass leaves the newest matte in `alpha`, whatever
    // the number of passes.
    const auto repeat = [&](int passes, auto filterRow) {
        for (int pass = 0; pass < passes; ++pass) {
            forEachBand(alpha.height, [&](int first, int end, int) {
                for (int y = first; y < end; ++y)
                    filterRow(alpha, y, spare.row(y));
            });
            std::swap(alpha, spare);
        }
    };
    repeat(params.erodePasses, erodeRow);
    repeat(params.dilatePasses, dilateRow);
    blur(alpha, blurs ? std::max(1, params.blurRadius) : 0, params.sharpen, keyed);
}

/// Row by row, downwards and then across. A radius of 0 only writes `alpha` to the picture.
void MatteShaper::blur(BytePlane alpha, int radius, bool sharpen, ImageView<Rgba8> keyed)
{
    float totalWeight = 0;
    for (int offset = -radius; offset <= radius; ++offset)
        totalWeight += blurWeight(offset);

    // Bands may read each other's rows of `alpha`, since from here on only `keyed` and the band's
    // own scratch are written.
    forEachBand(alpha.height, [&](int first, int end, int band) {
        blurRows(alpha, radius, totalWeight, sharpen, keyed, first, end, m_rows[band]);
    });
}

void MatteShaper::blurRows(BytePlane alpha, int radius, float totalWeight, bool sharpen, ImageView<Rgba8> keyed,
                           int first, int end, ImageBuffer<float>& scratch)
{
    // The first row holds the vertical sums with `radius` spare floats at either end, the second
    // the final result. At radius 3, pixel 0 sits at index 3.
    const ImageView<float> rows = scratch.view(alpha.width + 2 * radius, 2);
    const std::span padded(rows.row(0), rows.width);
    const std::span columns = padded.subspan(radius, alpha.width);
    const std::span blurred(rows.row(1), alpha.width);
    for (int y = first; y < end; ++y) {
        std::fill_n(rows.pixels, rows.count(), 0.0f);
        for (int offset = -radius; offset <= radius; ++offset)
            accumulate(columns, alpha.clampedRow(y + offset), blurWeight(offset) / totalWeight / 255);
        // Repeats the edge pixels outwards, so that the pass across can read `radius` beyond
        // either side. This has to follow the vertical pass, which produces the values it copies.
        std::ranges::fill(padded.first(radius), columns.front());
        std::ranges::fill(padded.last(radius), columns.back());
        for (int offset = -radius; offset <= radius; ++offset)
            accumulate(blurred, columns.data() + offset, blurWeight(offset) / totalWeight);

        if (sharpen) {
            // Moves each alpha away from its blurred value by half their difference: 0.8 over a
            // blur of 0.6 becomes 0.9. Flat areas stay as they are, and the clamp catches
            // overshoot at edges.
            std::transform(blurred.begin(), blurred.end(), alpha.row(y), blurred.begin(),
                           [](float soft, std::uint8_t own) { return clamp01(1.5f * fromByte(own) - 0.5f * soft); });
        }
        replaceAlphas(keyed, y, blurred.data());
    }
}

void TemporalMatteState::apply(float strength, ImageView<Rgba8> keyed)
{
    // Must be compared before the sizes are overwritten. A first frame, one after reset() or one
    // of another size does not continue, and its weight of 0 takes the previous matte out of the
    // blend.
    const bool continues = m_width == keyed.width && m_height == keyed.height;
    const ImageView<float> matte = m_previous.view(keyed.width, keyed.height);
    m_width = keyed.width;
    m_height = keyed.height;

    const float weight = continues ? strength : 0;
    forEachBand(keyed.height, [&](int first, int end, int) {
        for (int y = first; y < end; ++y) {
            const Rgba8* pixels = keyed.row(y);
            float* alphas = matte.row(y);
            int x = blendLanes(pixels, alphas, keyed.width, weight);
            for (; x < keyed.width; ++x)
                alphas[x] = blended(fromByte(pixels[x].a), alphas[x], weight);
            // The row stays behind as the next frame's previous matte, in floats, so slow changes
            // are not lost to rounding into bytes.
            replaceAlphas(keyed, y, alphas);
        }
    });
}

} // namespace rerovo_vuz::bytedance_cv
