#pragma once

#include "base/simd_dispatch.h"
#include "effects/chroma/image_view.h"

#include <opencv2/core/hal/intrin.hpp>

// Packed pixels to floats and back, for as many pixels at once as the machine's vectors hold. Each step is the
// arithmetic of fromByte(), toByte() and Rgba8, in the same order, so that the bytes are the same as theirs. They live
// in the namespace of the copy that includes them, so that the AVX2 copy's never stand in for the baseline's.

namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE::lanes {

using Floats = cv::v_float32;
using Words = cv::v_uint32;

inline int count()
{
    return cv::VTraits<Floats>::vlanes();
}

inline Floats all(float value)
{
    return cv::vx_setall_f32(value);
}

/// One channel of packed pixels: the byte at `kShift`, over 255.
template <int kShift>
Floats channel(Words pixels)
{
    using namespace cv;
    const Words bytes = v_and(v_shr<kShift>(pixels), vx_setall_u32(0xff));
    return v_mul(v_cvt_f32(v_reinterpret_as_s32(bytes)), all(1.0f / 255));
}

struct Channels {
    Words packed;
    Floats r, g, b, a;

    static Channels load(const Rgba8* pixels)
    {
        const Words packed = cv::vx_load(reinterpret_cast<const unsigned*>(pixels));
        return {packed, channel<0>(packed), channel<8>(packed), channel<16>(packed), channel<24>(packed)};
    }

    /// Whether no pixel has an alpha below 255.
    bool opaque() const
    {
        using namespace cv;
        return v_signmask(v_eq(v_shr<24>(packed), vx_setall_u32(255))) == (1 << count()) - 1;
    }

    /// As Rgba8::straightColor().
    void unpremultiply()
    {
        using namespace cv;
        const Words alpha = v_shr<24>(packed);
        const Floats asStored =
            v_reinterpret_as_f32(v_or(v_eq(alpha, vx_setall_u32(255)), v_eq(alpha, vx_setzero_u32())));
        if (v_signmask(asStored) == (1 << count()) - 1)
            return;
        const Floats factor = v_div(all(1), a);
        r = v_select(asStored, r, v_mul(r, factor));
        g = v_select(asStored, g, v_mul(g, factor));
        b = v_select(asStored, b, v_mul(b, factor));
    }
};

inline Floats clamp01(Floats value)
{
    return cv::v_min(cv::v_max(value, all(0)), all(1));
}

/// As toByte(), in the low byte of each word.
inline Words toByte(Floats value)
{
    using namespace cv;
    return v_reinterpret_as_u32(v_trunc(v_add(v_mul(clamp01(value), all(255)), all(0.5f))));
}

inline Words pack(Words r, Words g, Words b, Words a)
{
    using namespace cv;
    return v_or(v_or(r, v_shl<8>(g)), v_or(v_shl<16>(b), v_shl<24>(a)));
}

/// As Rgba8::premultiplied().
inline Words premultiplied(Floats r, Floats g, Floats b, Floats alpha)
{
    using namespace cv;
    return pack(toByte(v_mul(r, alpha)), toByte(v_mul(g, alpha)), toByte(v_mul(b, alpha)), toByte(alpha));
}

} // namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE::lanes
