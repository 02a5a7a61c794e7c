#include "platform/linux/limited_range_kernels.h"

namespace rerovo_vuz::platform::REROVO_VUZ_SIMD_NAMESPACE {
namespace {

// The scaler works on samples of 15 bits: a sample of 8 bits moves up by 7, is scaled into the other range in that
// precision, and is rounded back at the end. Both steps are kept apart here, since rounding between them matters.
constexpr int kSampleShift = 7;
constexpr std::int32_t kLumaScale = 14071;
constexpr std::int32_t kLumaOffset = 33561947;
constexpr int kLumaShift = 14;
constexpr std::int32_t kChromaScale = 1799;
constexpr std::int32_t kChromaOffset = 4081085;
constexpr int kChromaShift = 11;

/// `sample` of 15 bits, full-range, in limited range.
std::int32_t limitedChroma15(std::int32_t sample)
{
    return (sample * kChromaScale + kChromaOffset) >> kChromaShift;
}

std::int32_t limitedChroma(std::int32_t sample)
{
    return limitedChroma15(sample << kSampleShift);
}

/// The mean of two rows in 15-bit samples, rounded to 8 bits.
template <bool kFromFullRange>
void mergeChroma(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0, const std::uint8_t* v1,
                 std::uint8_t* uv, int count)
{
    constexpr int kHalf = 1 << kSampleShift;
    for (int x = 0; x < count; ++x) {
        if constexpr (kFromFullRange) {
            uv[2 * x] = static_cast<std::uint8_t>((limitedChroma(u0[x]) + limitedChroma(u1[x]) + kHalf) >> 8);
            uv[2 * x + 1] = static_cast<std::uint8_t>((limitedChroma(v0[x]) + limitedChroma(v1[x]) + kHalf) >> 8);
        } else {
            uv[2 * x] = static_cast<std::uint8_t>((u0[x] + u1[x] + 1) >> 1);
            uv[2 * x + 1] = static_cast<std::uint8_t>((v0[x] + v1[x] + 1) >> 1);
        }
    }
}

/// The mean of two by two samples: the scaler halves each row first, in 15-bit samples, and then takes the mean of the
/// two rows.
template <bool kFromFullRange>
void mergeFullChroma(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0, const std::uint8_t* v1,
                     std::uint8_t* uv, int count)
{
    constexpr int kHalf = 1 << kSampleShift;
    constexpr int kPairShift = kSampleShift - 1;
    for (int x = 0; x < count; ++x) {
        const std::int32_t u00 = u0[2 * x] + u0[2 * x + 1];
        const std::int32_t u10 = u1[2 * x] + u1[2 * x + 1];
        const std::int32_t v00 = v0[2 * x] + v0[2 * x + 1];
        const std::int32_t v10 = v1[2 * x] + v1[2 * x + 1];
        if constexpr (kFromFullRange) {
            uv[2 * x] = static_cast<std::uint8_t>(
                (limitedChroma15(u00 << kPairShift) + limitedChroma15(u10 << kPairShift) + kHalf) >> 8);
            uv[2 * x + 1] = static_cast<std::uint8_t>(
                (limitedChroma15(v00 << kPairShift) + limitedChroma15(v10 << kPairShift) + kHalf) >> 8);
        } else {
            uv[2 * x] = static_cast<std::uint8_t>((u00 + u10 + 2) >> 2);
            uv[2 * x + 1] = static_cast<std::uint8_t>((v00 + v10 + 2) >> 2);
        }
    }
}

} // namespace

void limitLumaRow(const std::uint8_t* full, std::uint8_t* limited, int count)
{
    constexpr std::int32_t kHalf = 1 << (kSampleShift - 1);
    for (int x = 0; x < count; ++x) {
        const std::int32_t scaled = ((std::int32_t{full[x]} << kSampleShift) * kLumaScale + kLumaOffset) >> kLumaShift;
        limited[x] = static_cast<std::uint8_t>((scaled + kHalf) >> kSampleShift);
    }
}

void mergeChromaRows(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0, const std::uint8_t* v1,
                     std::uint8_t* uv, int count, bool fromFullRange)
{
    if (fromFullRange)
        mergeChroma<true>(u0, u1, v0, v1, uv, count);
    else
        mergeChroma<false>(u0, u1, v0, v1, uv, count);
}

void mergeFullChromaRows(const std::uint8_t* u0, const std::uint8_t* u1, const std::uint8_t* v0, const std::uint8_t* v1,
                         std::uint8_t* uv, int count, bool fromFullRange)
{
    if (fromFullRange)
        mergeFullChroma<true>(u0, u1, v0, v1, uv, count);
    else
        mergeFullChroma<false>(u0, u1, v0, v1, uv, count);
}

} // namespace rerovo_vuz::platform::REROVO_VUZ_SIMD_NAMESPACE
