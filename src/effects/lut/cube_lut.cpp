#include "effects/lut/cube_lut.h"

#include "effects/lut/cube_lut_kernels.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace rerovo_vuz::bytedance_cv {
namespace {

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

} // namespace

std::array<Axis, 3> cubeLutAxes(const CubeLut& lut)
{
    return {axisOf(lut, 0, 1), axisOf(lut, 1, lut.size), axisOf(lut, 2, lut.size * lut.size)};
}

void applyCubeLut(const CubeLut& lut, float intensity, cv::Mat& bgr)
{
    static const auto filterRow = REROVO_VUZ_SIMD_CHOOSE(filterCubeLutRow);
    const std::array axes = cubeLutAxes(lut);
    const CubeLutPass pass{lut.entries.front().data(), lut.size, axes.data(), intensity};
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            filterRow(pass, bgr.ptr<std::uint8_t>(y), bgr.cols);
    });
}

} // namespace rerovo_vuz::bytedance_cv
