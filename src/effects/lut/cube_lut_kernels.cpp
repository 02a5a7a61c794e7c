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

/// What filterPixel needs, copied out of the pass so that the compiler knows that no pixel written overwrites it.
struct Table {
    const float* redMixed;
    const AxisPosition* green;
    const AxisPosition* blue;
    /// Between neighbouring red values and green grid points, in floats.
    std::ptrdiff_t redStep;
    std::ptrdiff_t greenStep;
};

/// The corners of a pixel's cell, already mixed along red, mixed along green, for the lower blue grid point in the
/// low lanes and the upper one in the high lanes. The two blue points lie side by side in the table.
#if CV_SIMD256
void mixAlongGreen(const float* corners, std::ptrdiff_t greenStep, float green, cv::v_float32x4& lower,
                   cv::v_float32x4& upper)
{
    const cv::v_float32x8 mixed =
        mix(cv::v256_load(corners), cv::v256_load(corners + greenStep), cv::v256_setall_f32(green));
    lower = cv::v_float32x4(_mm256_castps256_ps128(mixed.val));
    upper = cv::v_float32x4(_mm256_extractf128_ps(mixed.val, 1));
}
#else
void mixAlongGreen(const float* corners, std::ptrdiff_t greenStep, float green, cv::v_float32x4& lower,
                   cv::v_float32x4& upper)
{
    const cv::v_float32x4 fraction = cv::v_setall_f32(green);
    lower = mix(cv::v_load(corners), cv::v_load(corners + greenStep), fraction);
    upper = mix(cv::v_load(corners + 4), cv::v_load(corners + greenStep + 4), fraction);
}
#endif

/// The same sums, in the same order, as mixing the eight corners of the cell: the four mixes along red are made once
/// for the whole table, and both blue slices are mixed along green at once.
void filterPixel(const Table& table, const cv::v_float32x4& intensity, std::uint8_t* bgr)
{
    const AxisPosition& green = table.green[bgr[1]];
    const AxisPosition& blue = table.blue[bgr[0]];
    const float* corners = table.redMixed + bgr[2] * table.redStep + 4 * std::ptrdiff_t{green.offset + blue.offset};

    cv::v_float32x4 lower;
    cv::v_float32x4 upper;
    mixAlongGreen(corners, table.greenStep, green.fraction, lower, upper);
    const cv::v_float32x4 sample = mix(lower, upper, cv::v_setall_f32(blue.fraction));

    const cv::v_float32x4 full = cv::v_setall_f32(255);
    const cv::v_float32x4 filtered = cv::v_min(cv::v_max(cv::v_mul(sample, full), cv::v_setzero_f32()), full);
    const cv::v_float32x4 colours = cv::v_cvt_f32(cv::v_int32x4(bgr[2], bgr[1], bgr[0], 0));
    int out[4];
    cv::v_store(out, cv::v_round(mix(colours, filtered, intensity)));
    for (int channel = 0; channel < 3; ++channel)
        bgr[2 - channel] = static_cast<std::uint8_t>(out[channel]);
}

} // namespace

void filterCubeLutRow(const CubeLutPass& pass, std::uint8_t* bgr, int count)
{
    const std::ptrdiff_t size = pass.size;
    const Table table{pass.redMixed, pass.greenAndBlue[0].data(), pass.greenAndBlue[1].data(), 4 * size * size,
                      4 * size};
    const cv::v_float32x4 intensity = cv::v_setall_f32(pass.intensity);
    for (int pixel = 0; pixel < count; ++pixel)
        filterPixel(table, intensity, bgr + 3 * pixel);
}

} // namespace rerovo_vuz::bytedance_cv::REROVO_VUZ_SIMD_NAMESPACE
