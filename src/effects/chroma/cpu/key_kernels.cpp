#include "effects/chroma/cpu/key_kernels.h"

#include "effects/chroma/cpu/lane_pixels.h"

#include <opencv2/core/hal/intrin.hpp>

namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE {
namespace {

// Most pixels of a keyed frame come to one of two plain answers: the backdrop, of which nothing stays, and the
// subject, which stays whole and untouched by the spill rules. These find those for as many pixels at once as the
// machine's vectors hold, and leave the others to the rules one pixel at a time.
//
// Their arithmetic is that of the rules, step for step and in the same order, so that every byte they write is the
// byte that the rules would write. That is why they compare and select instead of taking shortcuts: a float operation
// done in another order, or fused, would move some pixels by one.

using Lanes = lanes::Floats;
using Mask = lanes::Floats;

/// Keys one vector of pixels into `output`. Returns one bit for each pixel that it left for the rules, lowest first,
/// and lists those in `left`.
int keyLanes(const PlainMatte& matte, const Rgba8* input, const Color* keys, const float* surroundings, Rgba8* output,
             int x, PixelLeft* left, int& leftCount)
{
    // The levels take no alpha of 0 above it.
    const bool transparentIsPlain = matte.alphaLow >= matte.alphaHigh || matte.alphaLow >= 0;
    using namespace cv;
    using lanes::all;
    const Lanes zero = all(0);
    const Lanes one = all(1);

    // The pixel, not premultiplied.
    lanes::Channels pixel = lanes::Channels::load(input);
    const Lanes ownAlpha = pixel.a;
    const bool opaqueInput = pixel.opaque();
    pixel.unpremultiply();
    const Lanes r = pixel.r;
    const Lanes g = pixel.g;
    const Lanes b = pixel.b;

    Lanes kr, kg, kb;
    v_load_deinterleave(reinterpret_cast<const float*>(keys), kr, kg, kb);

    // Distance.
    const auto cbOf = [&](Lanes red, Lanes green, Lanes blue) {
        return v_add(
            v_add(v_sub(v_mul(all(-0.100644f), red), v_mul(all(0.338572f), green)), v_mul(all(0.439216f), blue)),
            all(0.501961f));
    };
    const auto crOf = [&](Lanes red, Lanes green, Lanes blue) {
        return v_add(
            v_sub(v_sub(v_mul(all(0.439216f), red), v_mul(all(0.398942f), green)), v_mul(all(0.040274f), blue)),
            all(0.501961f));
    };
    const auto distanceTo = [&](Lanes cb, Lanes cr) {
        const Lanes dcb = v_sub(cbOf(r, g, b), cb);
        const Lanes dcr = v_sub(crOf(r, g, b), cr);
        return v_sqrt(v_add(v_mul(dcb, dcb), v_mul(dcr, dcr)));
    };
    Lanes distance = distanceTo(cbOf(kr, kg, kb), crOf(kr, kg, kb));
    if (surroundings)
        distance = v_mul(v_add(distance, v_mul(all(2), vx_load(surroundings))), all(1.0f / 9));
    const auto lumaOf = [&](Lanes red, Lanes green, Lanes blue) {
        return v_add(v_add(v_mul(all(0.2126f), red), v_mul(all(0.7152f), green)), v_mul(all(0.0722f), blue));
    };
    const Lanes luma = lumaOf(r, g, b);
    if (matte.hasSecondary) {
        const Lanes lead = matte.keyIsBlue ? v_sub(b, v_max(r, g)) : v_sub(g, v_max(r, b));
        const Mask inShadow = v_and(v_and(v_ge(lead, all(fromByte(12))), v_le(luma, all(matte.keyLuma - 0.025f))),
                                    v_le(v_abs(v_sub(luma, all(matte.secondaryLuma))), all(0.18f)));
        const Lanes toShade = distanceTo(all(matte.secondaryCb), all(matte.secondaryCr));
        distance = v_select(v_and(inShadow, v_lt(toShade, distance)), toShade, distance);
    }

    const Lanes similarity = all(matte.similarity);
    const Mask withinKey = v_le(distance, similarity);
    const Mask clearOfKey = v_and(v_gt(distance, similarity), v_ge(v_sub(distance, similarity), all(matte.smoothness)));
    const auto largest = [](Lanes x, Lanes y, Lanes z) { return v_max(x, v_max(y, z)); };
    const auto smallest = [](Lanes x, Lanes y, Lanes z) { return v_min(x, v_min(y, z)); };
    const Lanes saturation = v_sub(largest(r, g, b), smallest(r, g, b));
    const Lanes keySaturation = v_sub(largest(kr, kg, kb), smallest(kr, kg, kb));

    // The backdrop: no rescue gives it any alpha.
    Mask transparent = transparentIsPlain ? withinKey : v_reinterpret_as_f32(vx_setzero_u32());
    if (matte.rescuesDull) {
        transparent = v_and(transparent,
                            v_or(v_le(keySaturation, all(0.1f)), v_ge(saturation, v_mul(all(0.55f), keySaturation))));
    }
    if (matte.rescuesForeground) {
        const Mask keyIsBlue = v_gt(v_sub(kb, v_max(kr, kg)), zero);
        const Mask pureEnough = v_and(v_ge(v_sub(g, v_max(r, b)), v_mul(v_sub(kg, v_max(kr, kb)), all(0.9f))),
                                      v_ge(saturation, v_mul(keySaturation, all(0.75f))));
        transparent = v_and(transparent, v_or(keyIsBlue, pureEnough));
    }
    if (matte.shadowKeep > 0) {
        const Lanes keyLuma = lumaOf(kr, kg, kb);
        const Lanes ratio = v_div(luma, v_max(keyLuma, all(0.01f)));
        const Mask noShadow = v_or(v_or(v_gt(distance, all(2 * matte.similarity)), v_le(keyLuma, luma)),
                                   v_or(v_lt(ratio, all(0.3f)), v_ge(ratio, all(0.9f))));
        transparent = v_and(transparent, noShadow);
    }

    const int everyLane = (1 << lanes::count()) - 1;
    if (v_signmask(transparent) == everyLane) {
        v_store(reinterpret_cast<unsigned*>(output), vx_setzero_u32());
        return 0;
    }

    // The subject: whole, and far enough from the key that no spill is taken out.
    Mask opaque = v_reinterpret_as_f32(vx_setzero_u32());
    v_uint32 opaqueBytes = vx_setzero_u32();
    if (matte.linearTone) {
        Lanes alpha = opaqueInput ? all(matte.alphaOfOpaque) : v_mul(v_mul(one, ownAlpha), all(matte.opacity));
        if (matte.alphaLow < matte.alphaHigh && !opaqueInput) {
            const Lanes stretched = v_div(v_sub(alpha, all(matte.alphaLow)), all(matte.alphaHigh - matte.alphaLow));
            alpha = v_select(v_le(alpha, all(matte.alphaLow)), zero,
                             v_select(v_ge(alpha, all(matte.alphaHigh)), one, stretched));
        }
        opaque = v_and(clearOfKey,
                       v_and(v_gt(distance, similarity), v_ge(v_sub(distance, similarity), all(matte.spillWidth))));
        if (matte.edgeDecontaminate > 0) {
            const Mask untouched = v_or(v_or(v_le(alpha, all(0.01f)), v_ge(alpha, all(0.95f))),
                                        v_le(v_add(v_add(kr, kg), kb), all(0.001f)));
            opaque = v_and(opaque, untouched);
        }
        if (matte.detail > 0)
            opaque = v_and(opaque, v_and(v_gt(alpha, all(0.1f)), v_lt(alpha, all(0.9f))));

        const auto toned = [&](Lanes x) {
            return lanes::toByte(
                v_mul(lanes::clamp01(v_add(v_mul(lanes::clamp01(x), all(matte.gain)), all(matte.offset))), alpha));
        };
        opaqueBytes = lanes::pack(toned(r), toned(g), toned(b), lanes::toByte(alpha));
        // An alpha that the levels took to nothing leaves nothing of the colour either.
        opaqueBytes = v_select(v_reinterpret_as_u32(v_eq(alpha, zero)), vx_setzero_u32(), opaqueBytes);
    }

    v_store(reinterpret_cast<unsigned*>(output), v_select(v_reinterpret_as_u32(opaque), opaqueBytes, vx_setzero_u32()));
    const int everyLeft = ~v_signmask(v_or(transparent, opaque)) & everyLane;
    if (everyLeft != 0) {
        constexpr int kMaxLanes = VTraits<Lanes>::max_nlanes;
        float red[kMaxLanes], green[kMaxLanes], blue[kMaxLanes], alpha[kMaxLanes], distances[kMaxLanes];
        v_store(red, r);
        v_store(green, g);
        v_store(blue, b);
        v_store(alpha, ownAlpha);
        v_store(distances, distance);
        for (int lane = 0; lane < lanes::count(); ++lane) {
            if (everyLeft & (1 << lane))
                left[leftCount++] = {x + lane, red[lane], green[lane], blue[lane], alpha[lane], distances[lane]};
        }
    }
    return everyLeft;
}

} // namespace

int keyPlainPixels(const PlainMatte& matte, const Rgba8* input, const Color* keys, const float* surroundings, int width,
                   Rgba8* output, PixelLeft* left, int& leftCount)
{
    leftCount = 0;
    int x = 0;
    for (; x + lanes::count() <= width; x += lanes::count())
        keyLanes(matte, input + x, keys + x, surroundings ? surroundings + x : nullptr, output + x, x, left, leftCount);
    return x;
}

int compositeOverPixels(const Rgba8* background, Rgba8* keyed, int count)
{
    // A product of two bytes fits in 16 bits, and within them a division by 255 is exactly a multiplication by 0x8081
    // that keeps bits 23 and up.
    using namespace cv;
    const int lanes = VTraits<v_uint32>::vlanes();
    int x = 0;
    for (; x + lanes <= count; x += lanes) {
        auto* front = reinterpret_cast<std::uint8_t*>(keyed + x);
        const v_uint8 pixels = vx_load(front);
        const v_uint32 alpha = v_shr<24>(v_reinterpret_as_u32(pixels));
        const v_uint32 alphas = v_or(v_or(alpha, v_shl<8>(alpha)), v_or(v_shl<16>(alpha), v_shl<24>(alpha)));
        const v_uint8 uncovered = v_sub(vx_setall_u8(255), v_reinterpret_as_u8(alphas));
        v_uint16 backLow, backHigh, uncoveredLow, uncoveredHigh;
        v_expand(vx_load(reinterpret_cast<const std::uint8_t*>(background + x)), backLow, backHigh);
        v_expand(uncovered, uncoveredLow, uncoveredHigh);
        const auto share = [](v_uint16 back, v_uint16 share) {
            return v_shr<7>(v_mul_hi(v_add(v_mul_wrap(back, share), vx_setall_u16(127)), vx_setall_u16(0x8081)));
        };
        const v_uint8 shares = v_pack(share(backLow, uncoveredLow), share(backHigh, uncoveredHigh));
        v_store(front, v_or(v_add(pixels, shares), v_reinterpret_as_u8(vx_setall_u32(0xff000000u))));
    }
    return x;
}

} // namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE
