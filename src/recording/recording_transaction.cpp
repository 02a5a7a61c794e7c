/*
 * Takes one recording from an empty temporary file to its published name. start() runs its steps
 * in a fixed order, and the first failure stops the threads and deletes the file. Work on the file
 * goes through onFile(), which lends it to the file's worker and returns empty when the wait ran
 * out. Frames enter the scheduler, and the workers carry them through the encoder to the mux,
 * which comes back to the file through onWriter(). finalize() stops the workers, and then has the
 * file completed, checked and published, or deleted.
 */
#include "recording/recording_transaction.h"

#include "base/console.h"
#include "base/logging.h"
#include "frames/nv12.h"
#include "recording/cfr_grid.h"

namespace rerovo_vuz {

// The members are built in the order of their declaration: the mux first, because the feeder takes
// a reference to it, and the load check after both. They are destroyed in reverse. The audio
// pointer of the plan is dereferenced here, so it must not be null.
RecordingTransaction::Workers::Workers(RecordingTransaction& transaction, RecordingVideoEncoder& encoder)
    : mux(transaction.m_supervisor, transaction.m_scheduler, encoder, *transaction.audio())
    , video(transaction.m_supervisor, transaction.m_scheduler, encoder, mux, transaction.m_plan.canvas)
    , loadProtection(transaction.m_supervisor, transaction.m_scheduler, mux, encoder)
{
}

// m_plan is declared before m_file and m_scheduler, so the plan has been moved in by the time they
// read its path and frame rate. They must read m_plan, since the parameter has been moved from.
RecordingTransaction::RecordingTransaction(RecordingSupervisor& supervisor, RecordingPlan plan)
    : m_supervisor(supervisor)
    , m_plan(std::move(plan))
    , m_file(std::make_shared<RecordingFile>(m_plan.path))
    , m_scheduler(m_plan.fps)
    , m_tempPath(m_file->tempPath())
{
}

// The audio was opened with this object as its host, so its teardown belongs in the body, while
// the workers and the scheduler that the host's calls reach still exist.
RecordingTransaction::~RecordingTransaction()
{
    // An audio thread that ran the finalisation itself could not be joined then.
    audio()->teardownRecordingAudio();
}

StepOutcome RecordingTransaction::start()
{
    using Self = RecordingTransaction;
    // The order matters: the worker must exist before the file is touched, the encoder's choice
    // supplies the format the writer is created with, the audio track has to be added before the
    // header is written, and the threads start once there is something to write into.
    for (const auto step : {&Self::startFileWorker, &Self::prepareFile, &Self::openEncoder, &Self::openWriter,
                            &Self::addAudioTrack, &Self::beginWriting, &Self::startRecordingWorkerThreads}) {
        if (StepOutcome failure = runStartStep(step)) {
            // Kept for a finalize() that follows a failed start: findFault() returns this text
            // ahead of any other.
            m_startError = failure->text;
            // Nothing of a failed start is kept, so the video is not drained to a stop slot. This
            // also works when the failure came before there were workers.
            stopWorkers(false);
            // The start's limit is asked for, because no finalisation has begun from which
            // filePatience() could derive one.
            discardFile(true);
            return failure;
        }
    }
    activate();
    logStart();
    return std::nullopt;
}

namespace {

/// What a writer or the file system threw fails the take as a throw in the mux does: the start and the stop run on
/// threads of their own, where nothing above would catch it.
FailureText thrownFailure()
{
    return {formatRecordingFailure("mux_exception", status::kFail), status::kFail};
}

} // namespace

// Catches whatever a step throws, not just std::exception, so that start() can clean up as for a
// returned failure. The two steps that create threads catch std::exception themselves, to give a
// more telling text.
StepOutcome RecordingTransaction::runStartStep(StepOutcome (RecordingTransaction::*step)())
{
    try {
        return (this->*step)();
    } catch (...) {
        return thrownFailure();
    }
}

namespace {

/// A call of the start into the folder that did not return in the start's time.
FailureText stalledStart(const char* stage)
{
    return {formatRecordingFailure(stage, status::kTimeout), status::kTimeout};
}

} // namespace

// The closure holds shared pointers and copies instead of `this`, since it may run after the
// transaction is gone.
StepOutcome RecordingTransaction::startFileWorker()
{
    // Once the file's worker has given up, it finishes the file when the call that it was left with returns: it
    // keeps what can be made whole, and deletes the rest. The host hears of a file that is kept, if it is still there.
    const auto finish = [file = m_file, reports = m_plan.lateReports, path = m_plan.path, take = m_plan.take] {
        const std::optional<std::string> kept = file->finishAfterStall();
        if (kept && reports) {
            reports->warn(take, "recording_kept_after_failure", path,
                          "存储恢复响应后，录像已完整保存为临时文件: " + *kept);
        }
    };
    try {
        // If the construction throws, the optional stays empty, and later calls of onFile() run
        // directly on their caller's thread.
        m_fileWorker.emplace("record-file", finish);
        return std::nullopt;
    } catch (const std::exception& error) {
        return FailureText{std::string("创建录制文件线程失败: ") + error.what()};
    }
}

StepOutcome RecordingTransaction::prepareFile()
{
    // Two optionals are nested here. The outer one is empty when the folder did not answer in
    // time; the inner one is empty when the preparation succeeded. The test below looks at the
    // outer one.
    const std::optional<StepOutcome> prepared = onFile([file = m_file] { return file->prepare(); }, true);
    return prepared ? *prepared : stalledStart("output_file_stat_stalled");
}

StepOutcome RecordingTransaction::openEncoder()
{
    const QSize canvas = m_plan.canvas;
    // The count goes into the start's log line and does not influence the choice below.
    m_hardwareEncoderCount = surveyHardwareEncoders();
    if (!isValidRecordingFps(m_plan.fps))
        return FailureText{"录制缺少 Corvane 选中的有效帧率"};
    if (!isNv12Size(canvas.width(), canvas.height()))
        return FailureText{"录制缺少有效 FinalFrame 尺寸"};

    // In bits per second: 8000000 is printed as 8 Mbps.
    m_bitrate = recordingBitrate(m_plan.quality, canvas, m_plan.fps);
    writeConsoleLine(formatText("录制比特率: %g Mbps", m_bitrate / 1e6));

    m_choice = chooseEncoder({static_cast<std::uint32_t>(canvas.width()), static_cast<std::uint32_t>(canvas.height()),
                              static_cast<std::uint32_t>(m_plan.fps), 1, m_bitrate});
    const H264Session& session = m_choice.session;
    if (!session.encoder)
        return FailureText{"显式 H.264 软件回退失败: " + session.stage + ' ' + hresultToString(session.status),
                           session.status};
    // The workers keep a reference to the encoder that m_choice owns, so m_choice must not be
    // replaced from here on. It is declared before m_workers and so outlives them. Other methods
    // take the existence of m_workers as proof that there is an encoder.
    m_workers.emplace(*this, *session.encoder);
    return std::nullopt;
}

// The temporary name is fetched in the same call as the creation, so that it is read on the
// worker's thread and not while the worker may be changing it.
StepOutcome RecordingTransaction::openWriter()
{
    // The creation takes the file's lock and probes whether the folder can write back, so it waits on the folder
    // several times over.
    const auto created =
        onFile([file = m_file,
                format = m_choice.session.muxFormat] { return std::pair(file->create(format), file->tempPath()); },
               true);
    if (!created)
        return stalledStart("temp_file_create_stalled");
    // Taken over before the outcome is looked at, so the log names the right file after a failed
    // creation too. After a stall the earlier name stays.
    m_tempPath = created->second;
    return created->first;
}

// Opens the audio and adds its track. If either fails, a plan that requires audio fails the start;
// otherwise the file is created again for video alone. A stall fails the start in both cases,
// because the worker is then left with the file and no second attempt could use it.
StepOutcome RecordingTransaction::addAudioTrack()
{
    platform::AacFormat format;
    Status result = audio()->open(*this, format);
    if (result.succeeded()) {
        const auto added = onFile([file = m_file, format] { return file->writer()->addAudioStream(format); }, true);
        if (!added)
            return stalledStart("container_begin_stalled");
        // A refused track is treated like a microphone that did not open: both reach the same
        // decision below.
        result = *added;
    }
    if (result.succeeded())
        return std::nullopt;
    if (m_plan.requiresAudio)
        return FailureText{"创建混合AAC轨失败: " + hresultToString(result), result};

    audio()->teardownRecordingAudio();
    // startRecordingWorkerThreads() and activate() read this to leave out the audio encoder and
    // the capture.
    m_microphoneFailed = true;
    logFormat(LogLevel::Warning, "Recording audio startup failed: hr=%s fallback=video_only",
              hresultToString(result).c_str());
    // The writer may already have been asked for an audio track, so the fallback starts from a new
    // one. The name is fetched again with it.
    const auto recreated =
        onFile([file = m_file,
                format = m_choice.session.muxFormat] { return std::pair(file->recreate(format), file->tempPath()); },
               true);
    if (!recreated)
        return stalledStart("temp_file_create_stalled");
    std::tie(result, m_tempPath) = *recreated;
    if (result.failed())
        return FailureText{"创建无声视频写入器失败: " + hresultToString(result), result};
    return std::nullopt;
}

StepOutcome RecordingTransaction::beginWriting()
{
    // The header is the first write into the file.
    const auto begun = onFile(
        [file = m_file] {
            // The stream is inspected on the worker too, and only after a successful beginning; a
            // failed one carries a default inspection that is not read, as the status is checked
            // first.
            const Status result = file->writer()->beginWriting();
            return std::pair(result,
                             result.succeeded() ? file->writer()->inspectVideoStream() : platform::WriterInspection());
        },
        true);
    if (!begun)
        return stalledStart("container_begin_stalled");
    const auto& [result, inspection] = *begun;
    if (result.failed())
        return FailureText{echoToStandardError("开始写入失败: " + hresultToString(result)), result};

    // The encoder's H.264 is meant to pass through unchanged. A second encoder in the writer would
    // compress it again, so the start fails.
    if (inspection.foundEncoder)
        return FailureText{"H.264 直通封装意外插入了第二个视频编码器"};
    // Logged after the check above, which is why found=0 can be a constant.
    logFormat(LogLevel::Warning,
              "Recording selected encoder: inspected=%d found=0 hardware=0 clsid=unknown requested_size=%dx%d "
              "fallback_resolution=disabled",
              inspection.inspected, m_plan.canvas.width(), m_plan.canvas.height());
    return std::nullopt;
}

StepOutcome RecordingTransaction::startRecordingWorkerThreads()
{
    try {
        // The mux starts first, so that what the audio and the video queue has a thread to take
        // it. The closure holds `this`, so the mux must be stopped before the transaction goes.
        m_workers->mux.start([this](MediaTrack track, auto use) { return onWriter(track, std::move(use)); });
        if (!m_microphoneFailed)
            audio()->startRecordingAudioEncoder();
        m_workers->video.start();
        m_workers->loadProtection.start();
        return std::nullopt;
    } catch (const std::exception& error) {
        // Some of the threads may be running by now; start() ends them through stopWorkers().
        return FailureText{std::string("创建视频写入线程失败: ") + error.what()};
    }
}

void RecordingTransaction::activate()
{
    // Set before the capture starts, because the audio can ask its host whether the recording is
    // active. Until here submitRecordingFrame() has refused every frame.
    m_recordingActive = true;
    try {
        if (!m_microphoneFailed)
            audio()->startCapture();
    } catch (...) {
        // The steps are over, so the failure goes to the supervisor and start() still reports
        // success.
        latchRecordingFailure("audio_mix_thread", status::kOutOfMemory);
    }
}

void RecordingTransaction::logStart() const
{
    const bool hardware = m_choice.session.diagnostics.hardware;
    const char* route = hardware ? "explicit_hardware_h264_mft" : "explicit_software_h264_mft";
    logFormat(LogLevel::Info,
              "Recording route selected: route=%s hardware_verified=%d video_sink_input=h264_passthrough strict_cfr=1 "
              "overload_policy=wall_clock_repeat_fail hardware_fallback=%d",
              route, hardware, !hardware);
    logFormat(LogLevel::Info,
              "Recording started: final=%s temp=%s route=%s size=%dx%d cfr_fps=%d/1 source_native_fps=%u/%u bitrate=%u "
              "hardware_transforms_requested=1 hardware_encoder_candidates=%u selected_hardware=%d "
              "hardware_verified=%d video_sink_input=h264_passthrough strict_cfr=1 "
              "overload_policy=wall_clock_repeat_fail hardware_fallback=%d fallback_stage=%s encoder_max_in_flight=6 "
              "d3d_manager=%d sink_throttling_disabled=1 resolution_fallback=disabled",
              path().c_str(), m_tempPath.c_str(), route, m_plan.canvas.width(), m_plan.canvas.height(), m_plan.fps,
              m_plan.source.nativeFpsNumerator, m_plan.source.nativeFpsDenominator, m_bitrate, m_hardwareEncoderCount,
              hardware, hardware, !hardware, m_choice.fallbackStage.c_str(), m_file->hasDeviceManager());
}

// Returns false for a frame that was not taken. The buffer's size is checked against the
// dimensions before the scheduler sees it, and the frame is stamped with the time of this call.
bool RecordingTransaction::submitRecordingFrame(const QByteArray& nv12, int width, int height)
{
    return m_recordingActive && holdsNv12Frame(nv12.size(), width, height)
        && m_scheduler.enqueueRecordingFrame(nv12, width, height, steadyTicks());
}

void RecordingTransaction::interrupt()
{
    // Cleared before the wake, so that a thread that looks up finds the recording inactive. There
    // is no encoder to wake if the start failed before one was chosen.
    m_recordingActive = false;
    if (m_choice.session.encoder)
        m_choice.session.encoder->notifyProgress();
}

// May follow a failed start as well, so each part copes with missing workers. The file is
// completed after the mux has stopped, when no more samples can be on their way to it.
std::string RecordingTransaction::finalize(const std::string& trigger)
{
    Ending ending{trigger, steadyClock().now()};
    // Must precede the wake below: filePatience() derives its limit from this time, and a worker's
    // caller woken earlier could still find none.
    m_stopBegan.set(ending.began);
    // A write that waits for the file without a limit has one now.
    if (m_fileWorker)
        m_fileWorker->wake();
    audio()->setState("finalizing", "", "");
    audio()->signalCaptureStop();

    // Read before the threads are stopped, since it decides whether the queued video is worth
    // draining. A failure that arises during the drain is still found by findFault().
    const bool failurePending = isRecordingFailed();
    const FrameCounters frames = frameCounters();
    logFormat(LogLevel::Info,
              "[RecordingLifecycle] finalization begin trigger=%s final=%s temp=%s failure_pending=%d "
              "queued_frames=%zu queued_bytes=%zu queue_full_events=%llu",
              trigger.c_str(), path().c_str(), m_tempPath.c_str(), failurePending, frames.queuedFrames,
              frames.queuedFrameBytes, frames.queueFullEvents);

    stopWorkers(!failurePending);
    ending.error = completeFile(ending);
    logEnd(ending);
    return ending.error;
}

// Lends a call to the file's worker. After an empty result the call may still be running, so it
// must own what it captures, by copy or shared pointer. Without a worker it runs here, and
// std::in_place makes the outer optional full even when the call's own result is an empty
// optional, which for a step means success.
template <class Call>
std::optional<std::invoke_result_t<Call&>> RecordingTransaction::onFile(Call call, bool forStart)
{
    // Without a worker there is no file yet, but only a start that failed for want of a thread.
    if (!m_fileWorker)
        return std::optional<std::invoke_result_t<Call&>>(std::in_place, call());
    // Noted beforehand so that the error is logged by the call that gave up, and not again by
    // those that come after it.
    const bool wasAbandoned = m_fileWorker->isAbandoned();
    const auto asked = steadyClock().now();
    // A function rather than a fixed time, because the limit can change during the wait: a write
    // that began without one gets one when the stop begins. An empty result means no limit.
    const auto patience = [this, asked, forStart]() -> std::optional<Clock::Duration> {
        // Counts from the moment of asking: with the 5 s of kLongestStartCall, a call made 2 s ago
        // has 3 s left.
        if (forStart)
            return asked + kLongestStartCall - steadyClock().now();
        return filePatience(asked);
    };
    auto result = m_fileWorker->call(std::move(call), patience);
    if (!result && !wasAbandoned) {
        logFormat(LogLevel::Error,
                  "Recording gave up on its file %s after %lld ms: the file system has not answered; once it does, "
                  "the file is kept if it can be made whole, and deleted if not",
                  m_tempPath.c_str(), toMilliseconds(steadyClock().now() - asked));
    }
    return result;
}

// The result is dropped on purpose: the callers already have a failure to report, and a failed
// deletion would not change it.
void RecordingTransaction::discardFile(bool forStart)
{
    // A deletion that does not return is finished by the worker, which was left with it.
    if (!m_fileWorker || !m_fileWorker->isAbandoned())
        static_cast<void>(onFile([file = m_file] { return file->discard(); }, forStart));
}

std::string RecordingTransaction::completeFile(Ending& ending)
{
    try {
        return finishFile(ending);
    } catch (...) {
        // A file stays ours until it is published, so what the throw left unfinished goes.
        std::string error = thrownFailure().text;
        // The deletion can throw as well. The text of the first throw is already held in `error`,
        // so it is what the caller gets.
        try {
            discardFile(false);
        } catch (...) {
            logFormat(LogLevel::Warning, "Recording's temporary file %s could not be removed after a throw",
                      m_tempPath.c_str());
        }
        return error;
    }
}

// Finalises, looks for a fault, verifies and publishes, in that order. The file is finalised even
// when a failure is pending, and findFault() then decides whether it is kept.
std::string RecordingTransaction::finishFile(Ending& ending)
{
    // Once the worker has given up, the file is its own: it keeps the file or deletes it when the call returns.
    const auto isAbandoned = [&] { return m_fileWorker && m_fileWorker->isAbandoned(); };
    // Set only when the finalisation itself stalls. If the worker had given up earlier, the
    // finalisation is skipped, finalizeStatus keeps its initial value, and findFault() looks at
    // the latched failure before that.
    const char* stalledStage = nullptr;
    if (!isAbandoned()) {
        const auto finalized = onFile([file = m_file] { return file->finalize(); });
        if (finalized)
            ending.finalizeStatus = *finalized;
        else
            stalledStage = "container_finalize_stalled";
    }

    std::string error = findFault(ending.finalizeStatus, stalledStage);
    if (error.empty()) {
        if (const auto looked = onFile([file = m_file] { return std::pair(file->verify(), file->size()); })) {
            std::tie(error, ending.size) = *looked;
        } else {
            error = formatRecordingFailure("temp_file_stat_stalled", status::kTimeout);
        }
    }
    // Asked a second time because the verification may have filled in the text. A publication that
    // stalls returns without discarding, since the worker has the file and finishes it.
    if (error.empty()) {
        if (const std::optional<std::string> published =
                onFile([file = m_file] { return file->publishRecordingFile(); }))
            return *published;
        return formatRecordingFailure("output_publish_stalled", status::kTimeout);
    }
    // Reached with a fault, a failed verification or a stalled one; in the last case discardFile()
    // sees that the worker was abandoned and leaves the file to it.
    discardFile(false);
    return error;
}

// Serves the mux. While the recording runs, a write may wait without a limit; the stop's limits
// apply once filePatience() finds one.
std::optional<Status> RecordingTransaction::onWriter(MediaTrack track, std::function<Status(platform::Mp4Writer&)> use)
{
    return onFile([file = m_file, track, use = std::move(use)] { return file->write(track, use); });
}

// A negative budget means that the scheduler has no stop deadline to offer. The later of the
// stop's beginning and the call's own start counts, so a write that was already waiting is not cut
// off at once. If the longest stop were 30 s and the longest stall 5 s, with a stop begun at
// second 100, a call made at 112 would end at 117, and one made at 128 at 130, not 133. The result
// can be negative once the limit has passed.
std::optional<Clock::Duration> RecordingTransaction::filePatience(Clock::TimePoint asked)
{
    // While the stop drains, its deadline holds, progress and all.
    if (const int budgetMs = m_scheduler.recordingStopBudgetMs(); budgetMs >= 0)
        return std::chrono::milliseconds(budgetMs);
    const std::optional<Clock::TimePoint> began = m_stopBegan.get();
    if (!began)
        return std::nullopt;
    // Otherwise each call that returns is progress, and the stop keeps to the same limits.
    const Clock::TimePoint limit = std::min(*began + RecordingStopDeadline::kLongestStop,
                                            std::max(*began, asked) + RecordingStopDeadline::kLongestStall);
    return limit - steadyClock().now();
}

void RecordingTransaction::stopWorkers(bool drainToStopSlot)
{
    // First, or the audio would take the end of its capture for a failure.
    m_recordingActive = false;
    if (m_workers) {
        // The load check ends first, so that it does not judge queues that are being wound down.
        m_workers->loadProtection.stopRecordingLoadProtection();
        // The video fixes the length that the audio is drained to, and the mux has to outlast both.
        m_workers->video.stopRecordingVideoPipeline(drainToStopSlot);
        audio()->drain();
        m_workers->mux.stopRecordingMux();
        // The feeder and the mux both work with the encoder, so it is shut down after both have
        // stopped.
        m_choice.session.encoder->shutdown();
    }
    // Outside the condition, because a start can fail before there are workers. The teardown is
    // also called by the audio fallback and the destructor, so it has to bear repetition and an
    // audio that was never opened.
    audio()->teardownRecordingAudio();
}

// The order goes from cause to consequence, so that the text names what went wrong first: a start
// error, the latched failure, a stall, the finalisation's status, and last the count of pictures.
std::string RecordingTransaction::findFault(Status finalizeStatus, const char* stalledStage)
{
    if (!m_startError.empty())
        return m_startError;
    if (std::string latched = m_supervisor.recordingFailureText(); !latched.empty())
        return latched;
    // Comes before the status, which a stalled finalisation never set.
    if (stalledStage)
        return formatRecordingFailure(stalledStage, status::kTimeout);
    if (finalizeStatus.failed())
        return formatRecordingFailure("container_finalize", finalizeStatus);

    // The mux has checked each sample against the grid, so the right number of them is the right timeline.
    const CfrScheduler::Statistics video = m_scheduler.statistics();
    if (video.wallTargetSlots == 0 || !video.coversWallClock())
        return formatRecordingFailure("video_cfr_sequence");
    // One picture is too few for a film and two are enough. The empty text means that no fault was
    // found.
    return video.muxedVideoSlots < 2 ? formatRecordingFailure("insufficient_video_frames") : "";
}

void RecordingTransaction::logEnd(const Ending& ending) const
{
    const CfrScheduler::Statistics video = m_scheduler.statistics();
    const FrameCounters& frames = video.frames;
    // Without workers there may be no encoder to ask, so a failed start logs default values.
    const auto encoder = m_workers ? m_choice.session.encoder->diagnostics() : RecordingEncoderDiagnostics();
    const CallTimes writes = m_workers ? m_workers->mux.videoWrites() : CallTimes();
    // The start of slot n is where the first n slots end: 90 slots at 30 fps give 3000 ms.
    const long long outputMs = toMilliseconds(cfrSlotStart(video.muxedVideoSlots, m_plan.fps));
    // With a target of 93 slots at 30 fps this is 3100 ms, a shortfall of 100 ms against 90
    // written. The log clamps a negative shortfall to zero.
    const long long wallMs = toMilliseconds(cfrSlotStart(video.wallTargetSlots, m_plan.fps));

    // The arguments must follow the format's order. The number of muxed slots appears three times,
    // as written, cfr_slots_written and encoder_outputs.
    logFormat(ending.error.empty() ? LogLevel::Info : LogLevel::Error,
              "Recording stopped: success=%d trigger=%s final=%s temp=%s captured=%llu written=%llu dropped=%llu "
              "repeated=%llu skipped_slots=0 stop_compacted_slots=0 stop_discarded_frames=%llu cfr_slots_written=%llu "
              "wall_target_slots=%llu encoder_inputs=%llu encoder_outputs=%llu encoder_need_input_events=%llu "
              "encoder_have_output_events=%llu encoder_drain_complete=%d strict_cfr=%d same_slot_replaced=%llu "
              "timestamp_gate_drops=%llu queue_full_drops=%llu allocation_drops=%llu queue_high_water_frames=%zu "
              "queue_high_water_bytes=%zu write_avg_us=%llu write_max_us=%llu selected_fps=%d output_duration_ms=%lld "
              "duration_shortfall_ms=%lld stop_finalize_ms=%lld size=%llu finalize_hr=%s encoder_process_inputs=%llu "
              "encoder_process_input_total_us=%llu encoder_process_input_max_us=%llu "
              "encoder_need_input_wait_total_us=%llu encoder_need_input_wait_max_us=%llu "
              "encoder_progress_wait_count=%llu encoder_progress_wait_total_us=%llu error=%s",
              ending.error.empty(), ending.trigger.c_str(), path().c_str(), m_tempPath.c_str(), frames.capturedFrames,
              video.muxedVideoSlots, frames.droppedFrames, video.repeatedSlots, frames.stopDiscardedFrames,
              video.muxedVideoSlots, video.wallTargetSlots, video.submittedVideoSlots, video.muxedVideoSlots,
              encoder.needInputEvents, encoder.haveOutputEvents, encoder.drainComplete, video.coversWallClock(),
              frames.sameSlotReplaced, frames.timestampGateDrops, frames.queueFullDrops, frames.allocationDrops,
              frames.queueHighWaterFrames, frames.queueHighWaterBytes, writes.averageUs(), writes.maxUs, m_plan.fps,
              outputMs, std::max(wallMs - outputMs, 0LL), toMilliseconds(steadyClock().now() - ending.began),
              static_cast<unsigned long long>(ending.size), hresultToString(ending.finalizeStatus).c_str(),
              encoder.processInput.count, encoder.processInput.totalUs, encoder.processInput.maxUs,
              encoder.needInputWait.totalUs, encoder.needInputWait.maxUs, encoder.progressWait.count,
              encoder.progressWait.totalUs, ending.error.c_str());
}

bool RecordingTransaction::isRecordingActive() const
{
    return m_recordingActive;
}

bool RecordingTransaction::isRecordingFailed() const
{
    return m_supervisor.isRecordingFailed();
}

VideoClock RecordingTransaction::videoClock() const
{
    return m_scheduler.videoClock();
}

int RecordingTransaction::recordingStopBudgetMs()
{
    return m_scheduler.recordingStopBudgetMs();
}

// Uses m_workers without a check: openEncoder() creates them before the audio is opened, and the
// destructor tears the audio down before they go. stopWorkers() drains the audio before it stops
// the mux, so the last samples still find a thread to write them.
Status RecordingTransaction::queueEncodedAudioSample(platform::EncodedSample sample)
{
    return m_workers->mux.queueEncodedAudioSample(std::move(sample));
}

void RecordingTransaction::latchRecordingFailure(const std::string& stage, Status status)
{
    m_supervisor.latchRecordingFailure(stage, status);
}

} // namespace rerovo_vuz
