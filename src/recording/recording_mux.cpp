/*
 * Runs the thread that merges encoded sound and encoded pictures into the recording's file. Sound
 * arrives through a bounded queue that another thread fills, pictures are pulled from the encoder,
 * and both go out through the callable given to start(). The encoder's progress generation is the
 * shared wake-up: a queued sample, a pass that wrote something and a stop request each signal it,
 * and both the mux loop and a producer facing a full queue wait on it. A failure in the loop ends
 * it and is latched at the supervisor, while a stop lets it drain both sources before the thread
 * is joined.
 */
#include "recording/recording_mux.h"

#include "base/logging.h"
#include "platform/threads.h"
#include "recording/cfr_grid.h"

#include <limits>

namespace rerovo_vuz {

using namespace platform;

namespace {

// Whichever limit is reached first refuses the next sample: 128 small ones, or fewer that together
// would exceed 1 MiB.
constexpr std::size_t kMostAudioSamples = 128;
constexpr std::size_t kMostAudioBytes = std::size_t{1024} * 1024;
constexpr auto kReportInterval = 1s;
constexpr RecordingFailure kDeadlinePassed{"mux_deadline", status::kTimeout};

} // namespace

// The sample is moved only when it fits, so a caller that gets false still holds it whole and can
// offer it again. One larger than the byte limit is refused even by an empty queue.
bool RecordingMux::AudioQueue::tryPush(EncodedSample& sample)
{
    if (entries.size() >= kMostAudioSamples || bytes + sample.bytes.size() > kMostAudioBytes)
        return false;
    entries.push_back({std::move(sample), steadyClock().now()});
    // The size is read from the stored entry, because the argument has been moved from by now.
    bytes += entries.back().sample.bytes.size();
    return true;
}

std::optional<EncodedSample> RecordingMux::AudioQueue::pop()
{
    if (entries.empty())
        return std::nullopt;
    EncodedSample oldest = std::move(entries.front().sample);
    entries.pop_front();
    bytes -= oldest.bytes.size();
    return oldest;
}

// How much longer the oldest entry may wait; zero or negative once it has waited
// kLongestAudioWait. An empty queue gives zero, so a sample too large to ever fit is not waited
// for outside a stop.
Clock::Duration RecordingMux::AudioQueue::patience() const
{
    return entries.empty() ? Clock::Duration() : entries.front().queuedAt + kLongestAudioWait - steadyClock().now();
}

std::optional<Ticks> RecordingMux::AudioQueue::oldestTime() const
{
    return entries.empty() ? std::nullopt : std::optional(entries.front().sample.time);
}

RecordingMux::RecordingMux(RecordingSupervisor& supervisor, CfrScheduler& scheduler, RecordingVideoEncoder& encoder,
                           RecordingAudio& audio)
    : m_supervisor(supervisor)
    , m_scheduler(scheduler)
    , m_encoder(encoder)
    , m_audio(audio)
{
}

// The callable is stored before the thread starts, since the loop uses it without a lock.
void RecordingMux::start(WriterCall write)
{
    m_write = std::move(write);
    m_thread.start("record-mux", [this] {
        const ThreadApartment apartment(Apartment::MultiThreaded);
        Outcome failure;
        try {
            failure =
                apartment.status().failed() ? RecordingFailure{"mux_com", apartment.status()} : recordingMuxLoop();
        } catch (...) {
            // An exception must not leave the thread's function, so it becomes a latched failure
            // like the others.
            failure = {"mux_exception", status::kFail};
        }
        if (failure)
            m_supervisor.latchRecordingFailure(failure->stage, failure->status);
    });
}

// The order matters: the flag is set before the wake-up, so that a waiting loop finds it, and the
// queue is cleared only after the join, when nothing pops from it any more. What a failed loop
// left behind is dropped here.
void RecordingMux::stopRecordingMux()
{
    m_muxStopRequested = true;
    m_encoder.notifyProgress();
    m_thread.join();
    m_encodedAudioQueue.set({});
}

Clock::Duration RecordingMux::audioLag() const
{
    return m_encodedAudioQueue.with([](const AudioQueue& queue) {
        return queue.entries.empty() ? Clock::Duration::zero() : steadyClock().now() - queue.entries.front().queuedAt;
    });
}

// Blocks the caller until the queue takes the sample, the recording fails, or the time for waiting
// is over.
Status RecordingMux::queueEncodedAudioSample(EncodedSample sample)
{
    for (;;) {
        // Taken before the push is tried, so that room made between a refused push and the wait
        // below still ends that wait.
        const std::uint64_t seenGeneration = m_encoder.progressGeneration();
        if (m_scheduler.recordingStopBudgetMs() == 0)
            return status::kTimeout;

        const auto patience = m_encodedAudioQueue.with(
            [&](AudioQueue& queue) { return queue.tryPush(sample) ? std::nullopt : std::optional(queue.patience()); });
        if (!patience) {
            m_encoder.notifyProgress();
            return status::kOk;
        }

        // Sound that catches up after a pause fills the queue within milliseconds, however well the disk is doing.
        // Once a stop is under way, what is queued is the end of the take, and it may take as long as the stop may.
        if (m_supervisor.isRecordingFailed())
            return status::kNotAccepting;
        const int budgetMs = m_scheduler.recordingStopBudgetMs();
        const bool stopping = m_supervisor.recordingLifecycle() == RecordingLifecycleState::Stopping;
        // A running stop budget replaces patience: with 1500 ms of it left the wait may last 1500
        // ms, even if the oldest entry is overdue. Without one, 200 ms of patience means a wait of
        // at most 200 ms.
        const long long waitMs = budgetMs > 0 ? budgetMs : toMilliseconds(*patience);
        if (waitMs <= 0 && !stopping)
            return status::kNotAccepting;
        // A stop that has yet to start its deadline says so through the encoder's progress.
        const auto limit = waitMs > 0 ? static_cast<std::uint32_t>(waitMs) : std::numeric_limits<std::uint32_t>::max();
        const Status waited = m_encoder.waitForProgress(seenGeneration, limit);
        // A timeout is no failure here; the next pass tries the push again and then judges by the
        // budget or the patience left.
        if (waited.failed() && waited != status::kWaitTimeout)
            return waited;
    }
}

RecordingMux::Outcome RecordingMux::recordingMuxLoop()
{
    m_lastReport = steadyClock().now();
    for (;;) {
        const std::uint64_t seenGeneration = m_encoder.progressGeneration();
        // Read before the queues: only then do two empty queues prove that nothing is left.
        const bool stopRequested = m_muxStopRequested;
        // Whoever failed has already latched it, so the loop ends without an outcome of its own.
        if (m_supervisor.isRecordingFailed())
            return std::nullopt;

        bool progressed = false;
        if (const Outcome failure = writeDueAudio(progressed))
            return failure;
        if (const Outcome failure = writeNextVideo(progressed))
            return failure;
        reportPace();

        // Wakes a producer waiting for room. After a stop request the loop still goes round until
        // a pass writes nothing.
        if (progressed)
            m_encoder.notifyProgress();
        else if (stopRequested)
            return std::nullopt;
        else if (const Outcome failure = waitForSamples(seenGeneration))
            return failure;
    }
}

RecordingMux::Outcome RecordingMux::writeDueAudio(bool& progressed)
{
    // Sound comes in more often than pictures. Were it written one frame for each picture, a writer that falls
    // behind would hold the sound back further than the pictures, and the sound's queue would fill first.
    const Ticks nextPictureEnds = cfrSlotStart(m_nextSlot + 1, m_scheduler.fps());
    if (const Outcome failure = writeNextAudio(progressed))
        return failure;
    // Looking and popping are separate accesses, which is sound because only this thread pops
    // while it runs; a producer adds at the back and cannot change the oldest entry. With
    // m_nextSlot at 10, sound that starts before slot 11 goes out now.
    while (m_encodedAudioQueue.with([&](const AudioQueue& queue) {
        const std::optional<Ticks> oldest = queue.oldestTime();
        return oldest && *oldest < nextPictureEnds;
    })) {
        if (const Outcome failure = writeNextAudio(progressed))
            return failure;
    }
    return std::nullopt;
}

RecordingMux::Outcome RecordingMux::writeNextAudio(bool& progressed)
{
    // Popped first and written outside the queue's access, so a slow write does not keep producers
    // from queueing.
    auto sample = m_encodedAudioQueue.with([](AudioQueue& queue) { return queue.pop(); });
    if (!sample)
        return std::nullopt;
    if (m_scheduler.recordingStopBudgetMs() == 0)
        return kDeadlinePassed;
    // Copied out because the sample moves into the closure, which owns it for as long as the call
    // needs it.
    const Ticks time = sample->time;
    const Ticks duration = sample->duration;
    const std::optional<Status> result = m_write(
        MediaTrack::Audio, [sample = std::move(*sample)](Mp4Writer& writer) { return writer.writeAudio(sample); });
    if (!result)
        return RecordingFailure{"audio_mux_stalled", status::kTimeout};
    if (result->failed())
        return RecordingFailure{"audio_mux", *result};

    progressed = true;
    if (duration > Ticks::zero())
        m_audio.sampleWritten(time, duration);
    return std::nullopt;
}

RecordingMux::Outcome RecordingMux::writeNextVideo(bool& progressed)
{
    EncodedSample sample;
    // kNeedMoreInput only means that no picture is ready, and leaves progressed as it was.
    if (const Status popped = m_encoder.popOutput(sample); popped.failed())
        return popped == status::kNeedMoreInput ? Outcome() : m_encoder.failureAt("encoder_output", popped);
    if (m_scheduler.recordingStopBudgetMs() == 0)
        return kDeadlinePassed;
    // Pictures must follow the grid without a gap or a repeat. After slots 0 to 4 the next one has
    // to start exactly at slot 5; one at slot 4 or 6 ends the recording.
    if (sample.time != cfrSlotStart(m_nextSlot, m_scheduler.fps()))
        return RecordingFailure{"video_mux_timestamp", status::kInvalidTimestamp};
    sample.duration = cfrSlotDuration(m_nextSlot, m_scheduler.fps());

    const auto began = steadyClock().now();
    const std::optional<Status> result = m_write(
        MediaTrack::Video, [sample = std::move(sample)](Mp4Writer& writer) { return writer.writeVideo(sample); });
    m_videoWrites.with([&](CallTimes& writes) { writes.add(steadyClock().now() - began); });
    if (!result)
        return RecordingFailure{"video_mux_stalled", status::kTimeout};
    if (result->failed())
        return RecordingFailure{"video_mux", *result};

    progressed = true;
    m_scheduler.slotMuxed();
    // Only slot 0 announces that recording has begun, and only once its write has succeeded.
    if (m_nextSlot++ == 0) {
        m_audio.setState("recording", "", "");
        m_supervisor.firstVideoSampleWritten();
    }
    return std::nullopt;
}

// Reached only after a pass that wrote nothing and saw no stop request.
RecordingMux::Outcome RecordingMux::waitForSamples(std::uint64_t seenGeneration)
{
    const int budgetMs = m_scheduler.recordingStopBudgetMs();
    if (budgetMs == 0)
        return kDeadlinePassed;

    // Without a stop the budget is -1, which becomes a wait of seven weeks. After a timeout the next pass decides.
    const Status result = m_encoder.waitForProgress(seenGeneration, static_cast<std::uint32_t>(budgetMs));
    return result.failed() && result != status::kWaitTimeout ? RecordingFailure{"mux_wait", result} : Outcome();
}

void RecordingMux::reportPace()
{
    const auto now = steadyClock().now();
    const std::chrono::duration<double> elapsed = now - m_lastReport;
    // Returning early leaves both marks alone, so the rate is taken over the real time since the
    // last report: 75 slots in 1.5 s give 50 fps.
    if (elapsed < kReportInterval)
        return;
    const double completedFps = static_cast<double>(m_nextSlot - m_slotsAtLastReport) / elapsed.count();
    m_scheduler.setCompletedVideoFps(completedFps);
    m_lastReport = now;
    m_slotsAtLastReport = m_nextSlot;

    const RecordingEncoderDiagnostics encoder = m_encoder.diagnostics();
    const CfrScheduler::Statistics video = m_scheduler.statistics();
    const auto slotsLeft = static_cast<double>(backlog(video.wallSlots, video.muxedVideoSlots));
    // Each debt is the distance between neighbouring stages. The ETA divides the slots left by the
    // current rate, so 100 slots at 50 fps give 2000 ms, and it is -1 when nothing was completed.
    // Without a stop the budget of -1 prints as 4294967295.
    logFormat(LogLevel::Info,
              "Recording pipeline: stopping=%d wall_slots=%llu submitted=%llu encoded=%llu muxed=%llu feed_debt=%llu "
              "encode_debt=%llu mux_debt=%llu completed_fps=%.3f eta_ms=%.0f ready_tokens=%llu "
              "input_starvation_us=%llu process_output_us=%llu process_output_max_us=%llu budget_remaining_ms=%u",
              video.draining, video.wallSlots, encoder.inputsSubmitted, encoder.outputsProduced, video.muxedVideoSlots,
              backlog(video.wallSlots, encoder.inputsSubmitted),
              backlog(encoder.inputsSubmitted, encoder.outputsProduced),
              backlog(encoder.outputsProduced, video.muxedVideoSlots), completedFps,
              completedFps > 0 ? slotsLeft * 1000 / completedFps : -1.0, encoder.inputCredits,
              encoder.inputStarvation.totalUs, encoder.processOutput.totalUs, encoder.processOutput.maxUs,
              static_cast<unsigned>(m_scheduler.recordingStopBudgetMs()));
}

} // namespace rerovo_vuz
