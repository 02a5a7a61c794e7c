#include "effects/lut/cube_lut.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <span>

namespace rerovo_vuz::bytedance_cv {
namespace {

/// Red, green, blue and a spare lane.
using Lanes = cv::v_float32x4;

/// Where a channel's value falls on its axis: `fraction` of the way from one grid point to the next.
struct AxisPosition {
    /// Of the lower point, in entries.
    int offset = 0;
    float fraction = 0;
};

/// A channel has only 256 values, so their positions are worked out ahead of the pixels.
using Axis = std::array<AxisPosition, 256>;

Axis axisOf(const CubeLut& lut, int channel, int entriesPerPoint)
{
    const float first = lut.domainMin[channel];
    const float extent = lut.domainMax[channel] - first;
    Axis axis;
    for (std::size_t value = 0; value < axis.size(); ++value) {
        const float along = std::clamp((static_cast<float>(value) / 255 - first) / extent, 0.0f, 1.0f);
        const float position = along * static_cast<float>(lut.size - 1);
        // The last point counts as the far end of the last interval, so there is always a next one.
        const int lower = std::min(static_cast<int>(position), lut.size - 2);
        axis[value] = {lower * entriesPerPoint, position - static_cast<float>(lower)};
    }
    return axis;
}

Lanes mix(const Lanes& from, const Lanes& to, const Lanes& fraction)
{
    return cv::v_muladd(cv::v_sub(to, from), fraction, from);
}

Lanes sampleCubeLutTrilinear(const CubeLut::Entry* entries, std::ptrdiff_t size, AxisPosition red, AxisPosition green,
                             AxisPosition blue)
{
    const auto alongRed = [&](const CubeLut::Entry* row) {
        return mix(cv::v_load(row[0].data()), cv::v_load(row[1].data()), cv::v_setall_f32(red.fraction));
    };
    const auto alongGreen = [&](const CubeLut::Entry* slice) {
        return mix(alongRed(slice), alongRed(slice + size), cv::v_setall_f32(green.fraction));
    };
    const CubeLut::Entry* corner = entries + red.offset + green.offset + blue.offset;
    return mix(alongGreen(corner), alongGreen(corner + size * size), cv::v_setall_f32(blue.fraction));
}

void filterRow(const CubeLut& lut, const std::array<Axis, 3>& axes, float intensity, std::span<cv::Vec3b> row)
{
    const CubeLut::Entry* entries = lut.entries.data();
    const int size = lut.size;
    const Lanes full = cv::v_setall_f32(255);
    for (cv::Vec3b& pixel : row) {
        const int blue = pixel[0];
        const int green = pixel[1];
        const int red = pixel[2];
        const Lanes sample = sampleCubeLutTrilinear(entries, size, axes[0][red], axes[1][green], axes[2][blue]);
        const Lanes filtered = cv::v_min(cv::v_max(cv::v_mul(sample, full), cv::v_setzero_f32()), full);
        const Lanes original = cv::v_cvt_f32(cv::v_int32x4(red, green, blue, 0));

        std::array<int, 4> rgb;
        cv::v_store(rgb.data(), cv::v_round(mix(original, filtered, cv::v_setall_f32(intensity))));
        for (int channel = 0; channel < 3; ++channel)
            pixel[2 - channel] = static_cast<uchar>(rgb[channel]);
    }
}

} // namespace

void applyCubeLut(const CubeLut& lut, float intensity, cv::Mat& bgr)
{
    const std::array axes{axisOf(lut, 0, 1), axisOf(lut, 1, lut.size), axisOf(lut, 2, lut.size * lut.size)};
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            filterRow(lut, axes, intensity, {bgr.ptr<cv::Vec3b>(y), static_cast<std::size_t>(bgr.cols)});
    });
}

} // namespace rerovo_vuz::bytedance_cv
