#include "effects/lut/cube_lut_kernels.h"

#include <opencv2/core/hal/intrin.hpp>

namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE {
namespace {

// Every lane does the same sums in the same order in both copies, and a pixel never depends on how many pixels share
// its vector, so that every processor makes the same picture. Hence no fused multiply-add either.

template <class Lanes>
Lanes mix(const Lanes& from, const Lanes& to, const Lanes& fraction)
{
    return cv::v_add(cv::v_mul(cv::v_sub(to, from), fraction), from);
}

/// One pixel in the four lanes of red, green, blue and a spare.
struct OnePixel {
    using Lanes = cv::v_float32x4;
    using Integers = cv::v_int32x4;
    static constexpr int kPixels = 1;

    static Lanes load(const float* const (&corners)[kPixels], std::ptrdiff_t entry)
    {
        return cv::v_load(corners[0] + 4 * entry);
    }
    static Lanes fractions(const float (&fraction)[kPixels]) { return cv::v_setall_f32(fraction[0]); }
    static Lanes colours(const int (&rgb)[kPixels][3])
    {
        return cv::v_cvt_f32(Integers(rgb[0][0], rgb[0][1], rgb[0][2], 0));
    }
    static Lanes all(float value) { return cv::v_setall_f32(value); }
};

#if CV_SIMD256
/// Two pixels, one in each half.
struct TwoPixels {
    using Lanes = cv::v_float32x8;
    using Integers = cv::v_int32x8;
    static constexpr int kPixels = 2;

    static Lanes load(const float* const (&corners)[kPixels], std::ptrdiff_t entry)
    {
        return cv::v256_load_halves(corners[0] + 4 * entry, corners[1] + 4 * entry);
    }
    static Lanes fractions(const float (&fraction)[kPixels])
    {
        return Lanes(fraction[0], fraction[0], fraction[0], fraction[0], fraction[1], fraction[1], fraction[1],
                     fraction[1]);
    }
    static Lanes colours(const int (&rgb)[kPixels][3])
    {
        return cv::v_cvt_f32(Integers(rgb[0][0], rgb[0][1], rgb[0][2], 0, rgb[1][0], rgb[1][1], rgb[1][2], 0));
    }
    static Lanes all(float value) { return cv::v256_setall_f32(value); }
};
#endif

/// Filters `Group::kPixels` pixels starting at `bgr`.
template <class Group>
void filterPixels(const CubeLutPass& pass, std::uint8_t* bgr)
{
    constexpr int kPixels = Group::kPixels;
    using Lanes = typename Group::Lanes;

    const float* corners[kPixels];
    float along[3][kPixels];
    int rgb[kPixels][3];
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        int offset = 0;
        for (int channel = 0; channel < 3; ++channel) {
            rgb[pixel][channel] = bgr[3 * pixel + 2 - channel];
            const AxisPosition position = pass.axes[channel][rgb[pixel][channel]];
            offset += position.offset;
            along[channel][pixel] = position.fraction;
        }
        corners[pixel] = pass.entries + std::ptrdiff_t{4} * offset;
    }

    const std::ptrdiff_t size = pass.size;
    const Lanes red = Group::fractions(along[0]);
    const Lanes green = Group::fractions(along[1]);
    const Lanes blue = Group::fractions(along[2]);
    const auto alongRed = [&](std::ptrdiff_t row) {
        return mix(Group::load(corners, row), Group::load(corners, row + 1), red);
    };
    const auto alongGreen = [&](std::ptrdiff_t slice) { return mix(alongRed(slice), alongRed(slice + size), green); };
    const Lanes sample = mix(alongGreen(0), alongGreen(size * size), blue);

    const Lanes full = Group::all(255);
    const Lanes filtered = cv::v_min(cv::v_max(cv::v_mul(sample, full), Group::all(0)), full);
    int out[4 * kPixels];
    cv::v_store(out, cv::v_round(mix(Group::colours(rgb), filtered, Group::all(pass.intensity))));
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        for (int channel = 0; channel < 3; ++channel)
            bgr[3 * pixel + 2 - channel] = static_cast<std::uint8_t>(out[4 * pixel + channel]);
    }
}

} // namespace

void filterCubeLutRow(const CubeLutPass& pass, std::uint8_t* bgr, int count)
{
    int pixel = 0;
#if CV_SIMD256
    for (; pixel + 2 <= count; pixel += 2)
        filterPixels<TwoPixels>(pass, bgr + 3 * pixel);
#endif
    for (; pixel < count; ++pixel)
        filterPixels<OnePixel>(pass, bgr + 3 * pixel);
}

} // namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE
