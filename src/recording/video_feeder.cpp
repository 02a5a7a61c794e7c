#include "recording/video_feeder.h"

#include "base/logging.h"
#include "platform/threads.h"
#include "recording/canvas.h"
#include "recording/cfr_grid.h"

namespace rerovo_vuz {
namespace {

constexpr auto kStatisticsInterval = 2s;
constexpr int kDrainLimitWithoutStopMs = 10'000;
constexpr const char* kDeadlineStage = "video_cfr_wall_clock_deadline";
/// How long a feeder that waited for the writer leaves the writer to name the failure, once the stop's time is spent.
/// The writer finds the same deadline spent, so it names it at once.
constexpr auto kWriterGrace = 1s;

} // namespace

VideoFeeder::VideoFeeder(RecordingSupervisor& supervisor, CfrScheduler& scheduler, RecordingVideoEncoder& encoder,
                         const RecordingMux& mux, QSize canvas)
    : m_supervisor(supervisor)
    , m_scheduler(scheduler)
    , m_encoder(encoder)
    , m_mux(mux)
    , m_canvas(canvas)
{
}

void VideoFeeder::start()
{
    m_thread.start("record-video", [this] {
        const platform::ThreadApartment apartment(platform::Apartment::MultiThreaded);
        if (const Outcome failure = recordingVideoEncoderLoop())
            m_supervisor.latchRecordingFailure(failure->stage, failure->status);
    });
}

void VideoFeeder::stopRecordingVideoPipeline(bool drainToStopSlot)
{
    m_scheduler.stop(drainToStopSlot);
    // Whoever waits without a limit has to learn of the deadline.
    m_encoder.notifyProgress();
    m_thread.join();
}

VideoFeeder::Outcome VideoFeeder::recordingVideoEncoderLoop()
{
    if (const Outcome failure = feedSlots(); failure || m_supervisor.isRecordingFailed())
        return failure;
    if (const Outcome failure = drainEncoder(); failure || m_supervisor.isRecordingFailed())
        return failure;

    const CfrScheduler::Statistics video = m_scheduler.statistics();
    if (video.wallTargetSlots != 0 && video.wallTargetSlots != video.submittedVideoSlots)
        return RecordingFailure{"video_cfr_sequence", status::kInvalidTimestamp};
    return std::nullopt;
}

VideoFeeder::Outcome VideoFeeder::feedSlots()
{
    platform::RawVideoSample sample;
    auto lastStatistics = steadyClock().now();
    while (const auto slot = m_scheduler.nextSlot()) {
        if (m_supervisor.isRecordingFailed())
            break;

        // Without a frame, the sample keeps the picture of the previous slot.
        if (const auto& frame = slot->frame) {
            const Status result =
                createRecordingVideoBuffer(frame->nv12, {frame->width, frame->height}, m_canvas, sample.nv12);
            if (result.failed())
                return RecordingFailure{"video_buffer", result};
        }
        sample.time = cfrSlotStart(slot->number, m_scheduler.fps());
        sample.duration = cfrSlotDuration(slot->number, m_scheduler.fps());
        if (const Outcome failure = submitRecordingVideoSample(sample))
            return failure;
        m_scheduler.slotSubmitted(*slot);

        if (const auto now = steadyClock().now(); now - lastStatistics >= kStatisticsInterval) {
            logStatistics();
            lastStatistics = now;
        }
    }
    return std::nullopt;
}

VideoFeeder::Outcome VideoFeeder::submitRecordingVideoSample(const platform::RawVideoSample& sample)
{
    if (m_scheduler.recordingStopBudgetMs() == 0)
        return RecordingFailure{kDeadlineStage, status::kTimeout};
    if (sample.duration <= Ticks::zero())
        return RecordingFailure{"video_sample", status::kInvalidArgument};

    for (;;) {
        const std::uint64_t seenGeneration = m_encoder.progressGeneration();
        if (m_supervisor.isRecordingFailed())
            return RecordingFailure{"encoder_cancelled", status::kShutdown};
        const bool waitsForWriter = waitsForTheWriter();
        if (!waitsForWriter) {
            if (const Status submitted = m_encoder.submit(sample); submitted != status::kNotAccepting)
                return submitted.failed() ? m_encoder.failureAt("encoder_submit", submitted) : Outcome();
        }

        const int budgetMs = m_scheduler.recordingStopBudgetMs();
        if (budgetMs == 0)
            return waitsForWriter ? leaveToTheWriter() : RecordingFailure{kDeadlineStage, status::kTimeout};
        const Status waited = m_encoder.waitForProgress(seenGeneration, static_cast<std::uint32_t>(budgetMs));
        if (waited.failed() && waited != status::kWaitTimeout)
            return m_encoder.failureAt("encoder_wait", waited);
        // The budget is rounded down and may have grown meanwhile, so a timeout alone does not mean that it is spent.
        if (waited.failed() && m_scheduler.recordingStopBudgetMs() == 0)
            return waitsForWriter ? leaveToTheWriter() : RecordingFailure{kDeadlineStage, waited};
    }
}

bool VideoFeeder::waitsForTheWriter() const
{
    // While a stop drains, the repeats that it owes come as fast as the encoder can take them. They wait for the
    // writer, rather than overflow the encoder's finished pictures and fail a take that the stop could still save.
    return m_scheduler.recordingStopBudgetMs() >= 0
        && 2 * m_encoder.diagnostics().queuedOutputs >= m_encoder.maxQueuedOutputs();
}

VideoFeeder::Outcome VideoFeeder::leaveToTheWriter()
{
    // What the stop waited for was the writer, which knows whether a write did not return or the file was too slow.
    const auto until = steadyClock().now() + kWriterGrace;
    for (auto now = steadyClock().now(); now < until && !m_supervisor.isRecordingFailed(); now = steadyClock().now()) {
        const std::uint64_t seenGeneration = m_encoder.progressGeneration();
        if (m_supervisor.isRecordingFailed())
            break;
        static_cast<void>(
            m_encoder.waitForProgress(seenGeneration, static_cast<std::uint32_t>(toMilliseconds(until - now)) + 1));
    }
    return m_supervisor.isRecordingFailed() ? RecordingFailure{"encoder_cancelled", status::kShutdown}
                                            : RecordingFailure{"mux_deadline", status::kTimeout};
}

VideoFeeder::Outcome VideoFeeder::drainEncoder()
{
    const auto began = steadyClock().now();
    Status result = status::kTimeout;
    for (int budgetMs = m_scheduler.recordingStopBudgetMs(); budgetMs != 0;
         budgetMs = m_scheduler.recordingStopBudgetMs()) {
        result = m_encoder.drain(budgetMs < 0 ? kDrainLimitWithoutStopMs : budgetMs);
        if (result != status::kWaitTimeout || budgetMs < 0 || m_supervisor.isRecordingFailed())
            break;
    }

    const CfrScheduler::Statistics video = m_scheduler.statistics();
    logFormat(result.failed() ? LogLevel::Error : LogLevel::Info,
              "Recording hardware encoder drain: hr=%s drain_ms=%lld encoder_inputs=%llu encoder_outputs=%llu "
              "cfr_slots_written=%llu expected_slots=%llu strict_cfr=1",
              hresultToString(result).c_str(), toMilliseconds(steadyClock().now() - began), video.submittedVideoSlots,
              video.muxedVideoSlots, video.muxedVideoSlots, video.submittedVideoSlots);
    return result.failed() ? m_encoder.failureAt("hardware_video_drain", result) : Outcome();
}

void VideoFeeder::logStatistics() const
{
    const CfrScheduler::Statistics video = m_scheduler.statistics();
    const CallTimes writes = m_mux.videoWrites();
    logFormat(LogLevel::Info,
              "Recording stats: captured=%llu written=%llu dropped=%llu repeated=%llu skipped_slots=0 "
              "same_slot_replaced=%llu queue_frames=%zu queue_bytes=%zu write_avg_us=%llu write_max_us=%llu "
              "selected_fps=%d scheduler=pinned_repeat_batch repeat_batches=%llu repeat_batch_max_slots=%llu "
              "repeat_batch_remaining=%llu next_output_slot=%llu",
              video.frames.capturedFrames, video.muxedVideoSlots, video.frames.droppedFrames, video.repeatedSlots,
              video.frames.sameSlotReplaced, video.frames.queuedFrames, video.frames.queuedFrameBytes,
              writes.averageUs(), writes.maxUs, m_scheduler.fps(), video.repeatBatches, video.largestRepeatBatch,
              video.repeatsOwed, video.submittedVideoSlots);
}

} // namespace rerovo_vuz
