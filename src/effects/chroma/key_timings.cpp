#include "effects/chroma/key_timings.h"

#include "base/text.h"
#include "frames/nv12.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr std::size_t kFramesPerReport = 120;

} // namespace

void KeyTimings::recordPerf(const Frame& frame, QSize size)
{
    m_frames.push_back(frame);
    if (m_frames.size() < kFramesPerReport)
        return;

    std::string line =
        formatText("[ChromaKeyGL][perf] frames=%zu size=%dx%d", m_frames.size(), size.width(), size.height());
    for (const auto& [name, step] : {std::pair{"upload", &Frame::upload},
                                     {"draw_submit", &Frame::drawSubmit},
                                     {"readback", &Frame::readback},
                                     {"total", &Frame::total}}) {
        for (const int percent : {50, 95, 99})
            line += formatText(" %s_p%d_ms=%g", name, percent, percentileOf(step, percent / 100.0));
    }
    line += formatText(" total_max_ms=%g readback_bytes=%lld\n", percentileOf(&Frame::total, 1),
                       static_cast<long long>(nv12ByteCount(size.width(), size.height())));
    std::clog << line;
    clear();
}

/// In milliseconds.
double KeyTimings::percentileOf(Clock::Duration Frame::* step, double fraction)
{
    const auto nth = m_frames.begin() + std::lround(fraction * static_cast<double>(m_frames.size() - 1));
    std::ranges::nth_element(m_frames, nth, {}, step);
    return std::chrono::duration<double, std::milli>((*nth).*step).count();
}

} // namespace rerovo_vuz::bytedance_cv
