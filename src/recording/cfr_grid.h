#pragma once

#include "base/clock.h"

#include <cstdint>
#include <limits>

// The grid of a constant frame rate: slot k covers the k-th 1/fps of a second. Whole seconds and their remainders are
// worked out apart, so that the grid neither drifts nor overflows. Everything is 0 for a rate that is not valid.

namespace rerovo_vuz {

inline constexpr std::uint64_t kTicksPerSecond = Ticks::period::den;

constexpr bool isValidRecordingFps(int fps)
{
    return fps >= 1 && static_cast<std::uint64_t>(fps) <= kTicksPerSecond;
}

/// The fastest cameras deliver 240 frames a second. Above that a recording only repeats pictures, yet each slot is
/// still encoded and written, and a stop has to fill every slot up to its moment: at 100,000 a take of one second
/// needs half a minute to stop. So a host's target rate above this is refused before anything starts.
inline constexpr int kMaxTargetRecordingFps = 240;

constexpr bool isAcceptableTargetFps(int fps)
{
    return fps >= 1 && fps <= kMaxTargetRecordingFps;
}

/// The rate of a take that the host gave none: that of the camera, or of the stream's format, up to the ceiling. A
/// faster camera is no reason to refuse the take; each slot keeps the newest of its frames.
constexpr int recordingFpsWithoutTarget(int sourceFps)
{
    return sourceFps < kMaxTargetRecordingFps ? sourceFps : kMaxTargetRecordingFps;
}

/// Rounded down, and saturating.
constexpr Ticks cfrSlotStart(std::uint64_t slot, int fps)
{
    constexpr std::uint64_t kLatest = Ticks::max().count();
    if (!isValidRecordingFps(fps))
        return {};
    if (slot / fps > kLatest / kTicksPerSecond)
        return Ticks::max();
    const std::uint64_t ticks = slot / fps * kTicksPerSecond + slot % fps * kTicksPerSecond / fps;
    return ticks > kLatest ? Ticks::max() : Ticks(ticks);
}

constexpr Ticks cfrSlotDuration(std::uint64_t slot, int fps)
{
    return slot == std::numeric_limits<std::uint64_t>::max() ? Ticks()
                                                             : cfrSlotStart(slot + 1, fps) - cfrSlotStart(slot, fps);
}

namespace detail {

/// fps × (time − start) in seconds, rounded down after `bias` ten-millionths were added.
constexpr std::uint64_t slotsBetween(Ticks time, Ticks start, int fps, std::uint64_t bias)
{
    if (!isValidRecordingFps(fps) || time <= start)
        return 0;
    const auto ticks = static_cast<std::uint64_t>(time.count()) - static_cast<std::uint64_t>(start.count());
    return ticks / kTicksPerSecond * fps + (ticks % kTicksPerSecond * fps + bias) / kTicksPerSecond;
}

} // namespace detail

/// The slot that `time` falls into.
constexpr std::uint64_t cfrSlotAt(Ticks time, Ticks start, int fps)
{
    return detail::slotsBetween(time, start, fps, 0);
}

/// How many slots have begun before `now`.
constexpr std::uint64_t cfrSlotsElapsed(Ticks now, Ticks start, int fps)
{
    return detail::slotsBetween(now, start, fps, kTicksPerSecond - 1);
}

/// How far `done` is behind `due`.
constexpr unsigned long long backlog(std::uint64_t due, std::uint64_t done)
{
    return due > done ? due - done : 0;
}

/// A cautious guess at how long it takes to write `slotCount` slots at `slotsPerSecond`.
constexpr std::chrono::duration<double> estimateDrainTime(std::uint64_t slotCount, double slotsPerSecond)
{
    return std::chrono::duration<double>(static_cast<double>(slotCount) / slotsPerSecond * 1.5) + 3s;
}

} // namespace rerovo_vuz
