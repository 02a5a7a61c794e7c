#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rerovo_vuz::test {

/// What some work cost a child process of this one.
struct ChildCost {
    /// The processor time of the whole child, on every thread, so that work that a library moves to threads of its
    /// own counts too.
    std::chrono::nanoseconds processor{-1};
    /// How far its resident memory grew at its peak.
    std::int64_t memoryGrowth = -1;
    /// What the measured work said of itself, at most a line.
    std::string note;

    bool measured() const { return processor.count() >= 0 && memoryGrowth >= 0; }
};

/// Runs `before` and then `measured` in a child of this process, and tells what `measured` cost it and what it said.
/// A child starts from what this process holds, so each measurement starts alike, with nothing that an earlier one
/// freed to be used again; and memory counts as it is written, as the capture's does. Negative figures when the child
/// could not tell.
ChildCost costInChild(const std::function<void()>& before, const std::function<std::string()>& measured);

/// The least of `tries` such measurements, of each figure on its own: a busy machine only adds to them.
ChildCost leastCostInChild(const std::function<void()>& before, const std::function<void()>& measured, int tries = 3);

} // namespace rerovo_vuz::test
