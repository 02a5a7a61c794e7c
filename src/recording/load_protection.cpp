/*
 * Compares the finished video slots with those the clock calls for and turns a lasting lag into a
 * warning or a stop. A thread wakes every half second and, while a recording runs and frames have
 * come in, hands the slot counts and the writer's queue levels to a judge that lives on that
 * thread. The judge keeps one earlier sample to derive pace and growth from. Its verdict goes to
 * the supervisor, and a stop also ends the thread.
 */
#include "recording/load_protection.h"

#include "base/logging.h"
#include "recording/cfr_grid.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr auto kSampleInterval = 500ms;
constexpr auto kWarmUp = 5s;
constexpr auto kHarmlessBacklog = 500ms;
constexpr auto kWarningBacklog = 1s;
constexpr auto kLargestBacklog = 10s;
constexpr auto kLongestStall = 5s;
constexpr auto kSustainedGrowth = 3s;
constexpr auto kLongestDrain = 8s;

} // namespace

LoadJudge::LoadJudge(int fps)
    : m_fps(fps)
{
}

bool LoadJudge::WriterQueues::areFillingUp() const
{
    // A limit of zero is left out, since 0 * 2 >= 0 would count an unused queue as filling up.
    // With a limit of 8 pictures, 4 waiting ones are enough.
    return (longestAudioWait > Clock::Duration::zero() && audioLag * 2 >= longestAudioWait)
        || (mostQueuedPictures > 0 && queuedPictures * 2 >= mostQueuedPictures);
}

LoadJudge::Verdict LoadJudge::judge(Clock::Duration age, std::uint64_t wallSlots, std::uint64_t doneSlots,
                                    const WriterQueues& queues)
{
    const Sample sample{age, doneSlots, backlog(wallSlots, doneSlots)};
    if (!m_previous) {
        m_previous = sample;
        // Progress counts from the first sample, so the time before it is not taken for a stall.
        m_lastProgress = age;
    }
    const auto interval = age - m_previous->age;
    // The earlier sample stays, so calls that come too soon add up to one longer interval.
    if (interval < kSampleInterval)
        return {};

    const double pace = static_cast<double>(backlog(doneSlots, m_previous->doneSlots)) / Seconds(interval).count();
    if (pace > 0)
        m_lastProgress = age;
    // One slot more is only where the sample happened to fall.
    const bool grew = sample.backlogSlots > m_previous->backlogSlots + 1;
    // Six growing samples 500 ms apart reach kSustainedGrowth; one that does not grow takes its
    // interval off again, down to zero.
    m_growth = grew ? m_growth + interval : std::max(m_growth - interval, Clock::Duration::zero());
    m_previous = sample;

    // An interval without a finished slot has a pace of 0, which is taken as one slot a second.
    const Seconds drainTime = estimateDrainTime(sample.backlogSlots, std::max(pace, 1.0));
    const auto stop = [&] { return Verdict{Action::Stop, drainTime.count(), !std::exchange(m_warned, true)}; };
    // A file that falls this far behind fails the take before long, however young the take is.
    if (queues.areFillingUp())
        return stop();

    const Seconds lag(static_cast<double>(sample.backlogSlots) / m_fps);
    // Growth and progress are already updated here, so what happened during the warm-up still
    // counts after it. At 30 fps, a lag below 15 slots is harmless.
    if (age < kWarmUp || lag < kHarmlessBacklog)
        return {};

    const bool keepsGrowing = m_growth >= kSustainedGrowth;
    if (age - m_lastProgress >= kLongestStall || lag >= kLargestBacklog || (keepsGrowing && drainTime >= kLongestDrain))
        return stop();
    // The flag is swapped last, so that it is spent only when a warning is due.
    if (keepsGrowing && lag >= kWarningBacklog && !std::exchange(m_warned, true))
        return {Action::Warn, drainTime.count()};
    return {};
}

LoadProtection::LoadProtection(RecordingSupervisor& supervisor, const CfrScheduler& scheduler, const RecordingMux& mux,
                               const RecordingVideoEncoder& encoder)
    : m_supervisor(supervisor)
    , m_scheduler(scheduler)
    , m_mux(mux)
    , m_encoder(encoder)
{
}

LoadJudge::WriterQueues LoadProtection::writerQueues() const
{
    return {
        .audioLag = m_mux.audioLag(),
        .longestAudioWait = RecordingMux::kLongestAudioWait,
        .queuedPictures = m_encoder.diagnostics().queuedOutputs,
        .mostQueuedPictures = m_encoder.maxQueuedOutputs(),
    };
}

void LoadProtection::start()
{
    m_thread.start("record-load", [this, began = steadyClock().now()] { recordingLoadProtectionLoop(began); });
}

void LoadProtection::stopRecordingLoadProtection()
{
    {
        // Set under the lock, so that a waiter between its check and its sleep cannot miss the
        // notification.
        const std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_stopChanged.notify_all();
    m_thread.join();
}

bool LoadProtection::waitForNextPass()
{
    std::unique_lock lock(m_mutex);
    return !steadyClock().waitFor(m_stopChanged, lock, kSampleInterval, [&] { return m_stopRequested; });
}

void LoadProtection::recordingLoadProtectionLoop(Clock::TimePoint began)
{
    LoadJudge judge(m_scheduler.fps());
    while (waitForNextPass()) {
        if (m_supervisor.recordingLifecycle() != RecordingLifecycleState::Recording)
            continue;
        const CfrScheduler::Statistics video = m_scheduler.statistics();
        if (video.frames.capturedFrames == 0 || video.draining)
            continue;
        const auto [action, drainSeconds, warnsFirst] =
            judge.judge(steadyClock().now() - began, video.wallSlots, video.muxedVideoSlots, writerQueues());
        if (action == LoadJudge::Action::None)
            continue;

        const auto tell = [&](const char* step) {
            logFormat(LogLevel::Warning, "Recording load protection: action=%s wall=%llu done=%llu drain_seconds=%.3f",
                      step, video.wallSlots, video.muxedVideoSlots, drainSeconds);
        };
        if (action == LoadJudge::Action::Warn || warnsFirst) {
            tell("warn");
            m_supervisor.warnOfOverload();
        }
        if (action == LoadJudge::Action::Stop) {
            tell("stop");
            return m_supervisor.stopForOverload();
        }
    }
}

} // namespace rerovo_vuz
