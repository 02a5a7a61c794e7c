/*
 * Prepares a colour table for 8-bit pictures on the CPU and runs it over their rows. The
 * constructor mixes the table along red for all kRedValues red values and stores where the green
 * and blue values fall on their axes; apply() hands both to the row kernel.
 */
#include "effects/lut/cube_lut.h"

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
        // With 33 points over a domain of 0 to 1, the value 255 gives position 32, which becomes
        // lower point 31 and fraction 1. The table needs at least two points, or `lower` would be
        // negative.
        const float position = along * static_cast<float>(lut.size - 1);
        // The last point counts as the far end of the last interval, so there is always a next one.
        const int lower = std::min(static_cast<int>(position), lut.size - 2);
        axis[value] = {lower * entriesPerPoint, position - static_cast<float>(lower)};
    }
    return axis;
}

} // namespace

CpuCubeLut::CpuCubeLut(const CubeLut& lut)
    : m_size(lut.size)
    , m_greenAndBlue{axisOf(lut, 1, lut.size), axisOf(lut, 2, 1)}
{
    const Axis red = axisOf(lut, 0, 1);
    const auto size = static_cast<std::size_t>(lut.size);
    m_redMixed.resize(kRedValues * size * size);
    auto out = m_redMixed.begin();
    for (const AxisPosition& position : red) {
        for (std::size_t green = 0; green < size; ++green) {
            for (std::size_t blue = 0; blue < size; ++blue) {
                // Red runs fastest in the table, so this is a line of red points, and
                // position.offset + 1 is the next one along it.
                const CubeLut::Entry* row = &lut.entries[(blue * size + green) * size];
                const CubeLut::Entry& from = row[position.offset];
                const CubeLut::Entry& to = row[position.offset + 1];
                // The kernels' own mix, lane by lane: no fused multiply-add, so that the pixels stay as they were.
                for (std::size_t lane = 0; lane < from.size(); ++lane)
                    (*out)[lane] = (to[lane] - from[lane]) * position.fraction + from[lane];
                ++out;
            }
        }
    }
}

void CpuCubeLut::apply(float intensity, cv::Mat& bgr) const
{
    static const auto filterRow = REROVO_VUZ_SIMD_CHOOSE(filterCubeLutRow);
    const CubeLutPass pass = this->pass(intensity);
    // Rows are filtered in place and do not depend on one another, so they can be shared out among
    // threads.
    cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            filterRow(pass, bgr.ptr<std::uint8_t>(y), bgr.cols);
    });
}

} // namespace rerovo_vuz::bytedance_cv
