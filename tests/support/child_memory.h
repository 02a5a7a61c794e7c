#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rerovo_vuz::test {

struct ChildMeasurement {
    /// How far the child's resident memory grew at its peak while it ran the measured work; negative when it could
    /// not tell.
    std::int64_t peakGrowth = -1;
    /// What the measured work said, at most a line.
    std::string note;
};

/// Runs `before`, then `measured`, in a child of this process, and reads how far its resident memory grew at the peak
/// of `measured`. A child starts from what this process holds, so each measurement starts alike, with nothing that an
/// earlier one freed to be used again; and memory counts as it is written, as the capture's does.
ChildMeasurement measureInChild(const std::function<void()>& before, const std::function<std::string()>& measured);

} // namespace rerovo_vuz::test
