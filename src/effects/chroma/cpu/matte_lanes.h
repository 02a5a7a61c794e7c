#pragma once

#include "effects/chroma/cpu/cpu_params.h"
#include "effects/chroma/cpu/lane_pixels.h"
#include "effects/chroma/image_view.h"

#include <opencv2/core/hal/intrin.hpp>

#include <optional>

// Most pixels of a keyed frame come to one of two plain answers: the backdrop, of which nothing stays, and the
// subject, which stays whole and untouched by the spill rules. MatteLanes finds those for as many pixels at once as
// the machine's vectors hold, and leaves the others to the rules one pixel at a time.
//
// Its arithmetic is that of the rules, step for step and in the same order, so that every byte it writes is the byte
// that the rules would write. That is why it compares and selects instead of taking shortcuts: a float operation done
// in another order, or fused, would move some pixels by one.

namespace rerovo_vuz::bytedance_cv {

class MatteLanes {
public:
    using Lanes = lanes::Floats;
    using Mask = lanes::Floats;
    static constexpr int kMaxLanes = cv::VTraits<Lanes>::max_nlanes;

    /// What the rules need of one frame.
    struct Frame {
        const ChromaKeyCpuParams* params = nullptr;
        Color key;
        std::optional<Color> secondary;
        float spillWidth = 0;
        bool rescuesForeground = false;
        /// The tone curve, when it has no gamma; without one, no pixel is plain opaque.
        std::optional<std::pair<float, float>> linearTone;
    };

    /// A pixel's colour, alpha and distance as the rules start from them.
    struct Pixels {
        float r[kMaxLanes];
        float g[kMaxLanes];
        float b[kMaxLanes];
        float alpha[kMaxLanes];
        float distance[kMaxLanes];
    };

    static int count() { return lanes::count(); }

    explicit MatteLanes(const Frame& frame)
        : m_frame(frame)
        , m_similarity(frame.params->similarity)
        , m_smoothness(frame.params->smoothness)
        , m_transparentIsPlain(frame.params->alphaLow >= frame.params->alphaHigh || frame.params->alphaLow >= 0)
        , m_alphaOfOpaque(levelled(1 * fromByte(255) * frame.params->opacity))
    {
    }

    /// Keys `count()` pixels into `output`, and fills `pixels`. Returns one bit for each pixel that it left for the
    /// rules, lowest first.
    int key(const Rgba8* input, const Color* keys, const float* surroundings, Rgba8* output, Pixels& pixels) const
    {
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
        if (const std::optional<Color>& shade = m_frame.secondary) {
            const Color& global = m_frame.key;
            const Lanes lead = global.isBlueDominant() ? v_sub(b, v_max(r, g)) : v_sub(g, v_max(r, b));
            const Mask inShadow = v_and(v_and(v_ge(lead, all(fromByte(12))), v_le(luma, all(global.luma() - 0.025f))),
                                        v_le(v_abs(v_sub(luma, all(shade->luma()))), all(0.18f)));
            const Chroma shadeChroma = shade->chroma();
            const Lanes toShade = distanceTo(all(shadeChroma.cb), all(shadeChroma.cr));
            distance = v_select(v_and(inShadow, v_lt(toShade, distance)), toShade, distance);
        }

        const ChromaKeyCpuParams& params = *m_frame.params;
        const Lanes similarity = all(m_similarity);
        const Mask withinKey = v_le(distance, similarity);
        const Mask clearOfKey = v_and(v_gt(distance, similarity), v_ge(v_sub(distance, similarity), all(m_smoothness)));
        const auto largest = [](Lanes x, Lanes y, Lanes z) { return v_max(x, v_max(y, z)); };
        const auto smallest = [](Lanes x, Lanes y, Lanes z) { return v_min(x, v_min(y, z)); };
        const Lanes saturation = v_sub(largest(r, g, b), smallest(r, g, b));
        const Lanes keySaturation = v_sub(largest(kr, kg, kb), smallest(kr, kg, kb));

        // The backdrop: no rescue gives it any alpha.
        Mask transparent = m_transparentIsPlain ? withinKey : v_reinterpret_as_f32(vx_setzero_u32());
        if (params.detectionMethod == DetectionMethod::FixedColor) {
            transparent = v_and(
                transparent, v_or(v_le(keySaturation, all(0.1f)), v_ge(saturation, v_mul(all(0.55f), keySaturation))));
        }
        if (m_frame.rescuesForeground) {
            const Mask keyIsBlue = v_gt(v_sub(kb, v_max(kr, kg)), zero);
            const Mask pureEnough = v_and(v_ge(v_sub(g, v_max(r, b)), v_mul(v_sub(kg, v_max(kr, kb)), all(0.9f))),
                                          v_ge(saturation, v_mul(keySaturation, all(0.75f))));
            transparent = v_and(transparent, v_or(keyIsBlue, pureEnough));
        }
        if (params.shadowKeep > 0) {
            const Lanes keyLuma = lumaOf(kr, kg, kb);
            const Lanes ratio = v_div(luma, v_max(keyLuma, all(0.01f)));
            const Mask noShadow = v_or(v_or(v_gt(distance, all(2 * params.similarity)), v_le(keyLuma, luma)),
                                       v_or(v_lt(ratio, all(0.3f)), v_ge(ratio, all(0.9f))));
            transparent = v_and(transparent, noShadow);
        }

        const int everyLane = (1 << count()) - 1;
        if (v_signmask(transparent) == everyLane) {
            v_store(reinterpret_cast<unsigned*>(output), vx_setzero_u32());
            return 0;
        }

        // The subject: whole, and far enough from the key that no spill is taken out.
        Mask opaque = v_reinterpret_as_f32(vx_setzero_u32());
        v_uint32 opaqueBytes = vx_setzero_u32();
        if (m_frame.linearTone) {
            Lanes alpha = opaqueInput ? all(m_alphaOfOpaque) : v_mul(v_mul(one, ownAlpha), all(params.opacity));
            if (params.alphaLow < params.alphaHigh && !opaqueInput) {
                const Lanes stretched =
                    v_div(v_sub(alpha, all(params.alphaLow)), all(params.alphaHigh - params.alphaLow));
                alpha = v_select(v_le(alpha, all(params.alphaLow)), zero,
                                 v_select(v_ge(alpha, all(params.alphaHigh)), one, stretched));
            }
            opaque = v_and(clearOfKey, v_and(v_gt(distance, similarity),
                                             v_ge(v_sub(distance, similarity), all(m_frame.spillWidth))));
            if (params.edgeDecontaminate > 0) {
                const Mask untouched = v_or(v_or(v_le(alpha, all(0.01f)), v_ge(alpha, all(0.95f))),
                                            v_le(v_add(v_add(kr, kg), kb), all(0.001f)));
                opaque = v_and(opaque, untouched);
            }
            if (params.detail > 0)
                opaque = v_and(opaque, v_and(v_gt(alpha, all(0.1f)), v_lt(alpha, all(0.9f))));

            const auto [gain, offset] = *m_frame.linearTone;
            const auto toned = [&, gain = gain, offset = offset](Lanes x) {
                return lanes::toByte(
                    v_mul(lanes::clamp01(v_add(v_mul(lanes::clamp01(x), all(gain)), all(offset))), alpha));
            };
            opaqueBytes = lanes::pack(toned(r), toned(g), toned(b), lanes::toByte(alpha));
            // An alpha that the levels took to nothing leaves nothing of the colour either.
            opaqueBytes = v_select(v_reinterpret_as_u32(v_eq(alpha, zero)), vx_setzero_u32(), opaqueBytes);
        }

        v_store(reinterpret_cast<unsigned*>(output),
                v_select(v_reinterpret_as_u32(opaque), opaqueBytes, vx_setzero_u32()));
        const int left = ~v_signmask(v_or(transparent, opaque)) & everyLane;
        if (left != 0) {
            v_store(pixels.r, r);
            v_store(pixels.g, g);
            v_store(pixels.b, b);
            v_store(pixels.alpha, ownAlpha);
            v_store(pixels.distance, distance);
        }
        return left;
    }

private:
    /// The levels rule, as the lanes apply it.
    float levelled(float alpha) const
    {
        const ChromaKeyCpuParams& params = *m_frame.params;
        if (params.alphaLow >= params.alphaHigh)
            return alpha;
        return alpha <= params.alphaLow  ? 0.0f
             : alpha >= params.alphaHigh ? 1.0f
                                         : (alpha - params.alphaLow) / (params.alphaHigh - params.alphaLow);
    }

    const Frame& m_frame;
    const float m_similarity;
    const float m_smoothness;
    const bool m_transparentIsPlain;
    /// What a pixel of the input that has no alpha of its own keeps.
    const float m_alphaOfOpaque;
};

} // namespace rerovo_vuz::bytedance_cv
