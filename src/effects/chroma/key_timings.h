#pragma once

#include "base/clock.h"

#include <QSize>

#include <vector>

namespace rerovo_vuz::bytedance_cv {

/// What keying in a context of its own costs. Every 120 frames, the percentiles go to the standard log stream.
class KeyTimings {
public:
    struct Frame {
        Clock::Duration upload{};
        Clock::Duration drawSubmit{};
        Clock::Duration readback{};
        Clock::Duration total{};
    };

    void recordPerf(const Frame& frame, QSize size);
    void clear() { m_frames.clear(); }

private:
    double percentileOf(Clock::Duration Frame::* step, double fraction);

    std::vector<Frame> m_frames;
};

} // namespace rerovo_vuz::bytedance_cv
