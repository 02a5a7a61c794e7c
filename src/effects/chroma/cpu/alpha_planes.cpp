/*
 * Finds the least or greatest value around each byte of a plane, copies alphas out of pixels, and
 * puts new alphas into premultiplied pixels. The edge refiner extracts the alphas of a whole
 * picture first and then asks for the extremes row by row, so what it compares stays put while it
 * rewrites pixels. Vector loops do the bulk of a row, and scalar code does its ends by the same
 * rule.
 */
#include "effects/chroma/cpu/alpha_planes.h"

#include "effects/chroma/cpu/lane_pixels.h"

namespace rerovo_vuz::bytedance_cv {
namespace {

// Not a kernel of its own: only the baseline's vectors.
namespace lanes = simd_baseline::lanes;

/// The least (or the greatest) of the 3 x 3 values around each one in row `y`.
template <bool kLeast>
void pickAround(BytePlane plane, int y, std::uint8_t* picked)
{
    const auto pick = [](std::uint8_t one, std::uint8_t other) {
        return kLeast ? std::min(one, other) : std::max(one, other);
    };
    // `picked` must not be the plane's own row, because the columns to the right still read the
    // old value on their left.
    const std::uint8_t* above = plane.clampedRow(y - 1);
    const std::uint8_t* level = plane.row(y);
    const std::uint8_t* below = plane.clampedRow(y + 1);
    const auto column = [=](int x) { return pick(pick(above[x], level[x]), below[x]); };

    const int last = plane.width - 1;
    // Repeating the edge column would change no extreme, so two columns are enough. With a width
    // of 1, both are column 0.
    picked[0] = pick(column(0), column(std::min(1, last)));
    int x = 1;
    using namespace cv;
    const int lanes = VTraits<v_uint8>::vlanes();
    const auto pickLanes = [](v_uint8 one, v_uint8 other) { return kLeast ? v_min(one, other) : v_max(one, other); };
    const auto columnLanes = [&](int at) {
        return pickLanes(pickLanes(vx_load(above + at), vx_load(level + at)), vx_load(below + at));
    };
    // The right-hand column reads up to index x + lanes, which may reach `last` but not pass it.
    // With 16 lanes and a width of 18, one vector fills 1 to 16.
    for (; x + lanes <= last; x += lanes)
        v_store(picked + x, pickLanes(pickLanes(columnLanes(x - 1), columnLanes(x)), columnLanes(x + 1)));
    for (; x < last; ++x)
        picked[x] = pick(pick(column(x - 1), column(x)), column(x + 1));
    picked[last] = pick(column(std::max(last - 1, 0)), column(last));
}

} // namespace

void extractAlpha(RgbaView keyed, BytePlane alpha)
{
    std::transform(keyed.pixels, keyed.pixels + keyed.count(), alpha.pixels,
                   [](const Rgba8& pixel) { return pixel.a; });
}

void erodeRow(BytePlane plane, int y, std::uint8_t* least)
{
    pickAround<true>(plane, y, least);
}

void dilateRow(BytePlane plane, int y, std::uint8_t* greatest)
{
    pickAround<false>(plane, y, greatest);
}

void replaceAlphas(ImageView<Rgba8> keyed, int y, const float* alphas)
{
    // Most of a matte is flat and comes out of a filter as it went in, rounding aside.
    constexpr float kRoundingError = 0.00001f;
    Rgba8* pixels = keyed.row(y);
    int x = 0;
    for (; x + lanes::count() <= keyed.width; x += lanes::count()) {
        using namespace cv;
        lanes::Channels pixel = lanes::Channels::load(pixels + x);
        const lanes::Floats alpha = vx_load(alphas + x);
        const lanes::Floats changes = v_gt(v_abs(v_sub(alpha, pixel.a)), lanes::all(kRoundingError));
        if (v_signmask(changes) == 0)
            continue;
        pixel.unpremultiply();
        const lanes::Words replaced = lanes::premultiplied(pixel.r, pixel.g, pixel.b, alpha);
        // One changed lane brings the whole vector here. The others keep their packed bytes, and
        // so escape the rounding of a needless round trip.
        v_store(reinterpret_cast<unsigned*>(pixels + x),
                v_select(v_reinterpret_as_u32(changes), replaced, pixel.packed));
    }
    for (; x < keyed.width; ++x) {
        if (std::abs(alphas[x] - fromByte(pixels[x].a)) > kRoundingError)
            replaceAlpha(pixels[x], alphas[x]);
    }
}

} // namespace rerovo_vuz::bytedance_cv
