#include "effects/lut/cube_lut_kernels.h"

#include <opencv2/core/hal/intrin.hpp>

#include <cstring>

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
    static Lanes colours(const std::uint8_t* bgr) { return cv::v_cvt_f32(Integers(bgr[2], bgr[1], bgr[0], 0)); }
    static void store(const Integers& rgb, std::uint8_t* bgr)
    {
        int out[4];
        cv::v_store(out, rgb);
        for (int channel = 0; channel < 3; ++channel)
            bgr[2 - channel] = static_cast<std::uint8_t>(out[channel]);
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
    /// The six bytes of two pixels, reordered and widened in one go rather than one sample at a time.
    static Lanes colours(const std::uint8_t* bgr)
    {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, bgr, 6);
        const __m128i rgbOrder = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i ordered = _mm_shuffle_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), rgbOrder);
        return cv::v_cvt_f32(Integers(_mm256_cvtepu8_epi32(ordered)));
    }
    /// The low byte of each sample, as a cast would keep it.
    static void store(const Integers& rgb, std::uint8_t* bgr)
    {
        const __m128i first =
            _mm_shuffle_epi8(_mm256_castsi256_si128(rgb.val),
                             _mm_setr_epi8(8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        const __m128i second =
            _mm_shuffle_epi8(_mm256_extracti128_si256(rgb.val, 1),
                             _mm_setr_epi8(-1, -1, -1, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(first, second)));
        std::memcpy(bgr, &bytes, 6);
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
    for (int pixel = 0; pixel < kPixels; ++pixel) {
        int offset = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const AxisPosition position = pass.axes[channel][bgr[3 * pixel + 2 - channel]];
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
    Group::store(cv::v_round(mix(Group::colours(bgr), filtered, Group::all(pass.intensity))), bgr);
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
