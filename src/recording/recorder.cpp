/*
 * Takes one recording at a time from claim to final report, with a mutex and a condition variable
 * guarding the state that all threads share. A start gathers a plan, claims the recorder with it,
 * runs the transaction and then settles which state follows. Stops, overloads and write failures
 * all pass through one gate that picks the single caller who finalises. Finalising makes the
 * recorder idle before the host hears of the end, and only then are late warnings about that take
 * let through. Host callbacks and the transaction's own work run without the lock, because both
 * may call back in here.
 */
#include "recording/recorder.h"

#include "base/console.h"
#include "base/logging.h"
#include "frames/nv12.h"
#include "recording/cfr_grid.h"

#include <system_error>

namespace rerovo_vuz {

using enum RecordingLifecycleState;

namespace {

constexpr auto kFirstVideoSampleTimeout = 5s;

// Takes the place of a null audio source, so that the rest of the code can call the transaction's
// audio without checking. Opening it fails, and the other steps do nothing.
class MissingMicrophone final : public RecordingAudio {
public:
    Status open(RecordingAudioHost&, platform::AacFormat&) override { return status::kElementNotFound; }
    void startRecordingAudioEncoder() override {}
    void startCapture() override {}
    void sampleWritten(Ticks, Ticks) override {}
    void signalCaptureStop() override {}
    void drain() override {}
    void teardownRecordingAudio() override {}
};

} // namespace

// The late reports copy their callback from the member, because the parameter has been moved from
// by then; this relies on m_reports being declared before m_lateReports.
Recorder::Recorder(SourceQuery source, RecorderReports reports, AudioFactory defaultMicrophone)
    : m_source(std::move(source))
    , m_reports(std::move(reports))
    , m_defaultMicrophone(std::move(defaultMicrophone))
    , m_lateReports(std::make_shared<LateReports>(m_reports.warning))
{
}

Recorder::~Recorder()
{
    // The last take is finalised and reported while the late reports are still open. Closing them
    // afterwards also waits for a warning that another thread is just delivering.
    stopRecording();
    m_lateReports->close();
}

void Recorder::setRecordingQuality(int quality)
{
    const std::lock_guard lock(m_mutex);
    m_quality = quality;
}

void Recorder::setRecordingFixedCanvas(bool enabled, int width, int height)
{
    const std::lock_guard lock(m_mutex);
    // Both a disabled canvas and a size that NV12 cannot have are stored as 0 x 0.
    m_canvas = enabled && isNv12Size(width, height) ? QSize(width, height) : QSize(0, 0);
}

bool Recorder::isRecording() const
{
    return recordingLifecycle() != Idle;
}

bool Recorder::submitRecordingFrame(const QByteArray& nv12, int width, int height)
{
    // The shared pointer keeps the transaction alive during the call, even if a new claim replaces
    // it meanwhile. Before the first claim there is none, and the frame is refused.
    const auto current = transaction();
    return current && current->submitRecordingFrame(nv12, width, height);
}

// Starting

RecordingPlan Recorder::makePlan(const std::string& path, std::shared_ptr<RecordingAudio> selectedAudio) const
{
    // The source is asked without the lock. Audio is required only if the caller chose it, which
    // has to be noted before the pointer is moved away below.
    RecordingPlan plan{
        .path = path, .source = m_source(), .requiresAudio = selectedAudio != nullptr, .lateReports = m_lateReports};
    plan.fps = recordingFpsWithoutTarget(plan.source.fps);
    plan.audio = std::move(selectedAudio);
    if (!plan.audio && m_defaultMicrophone)
        plan.audio = m_defaultMicrophone();
    if (!plan.audio)
        plan.audio = std::make_shared<MissingMicrophone>();

    const std::lock_guard lock(m_mutex);
    plan.quality = m_quality;
    plan.canvas = m_canvas;
    return plan;
}

Recorder::Claim Recorder::claim(RecordingPlan plan)
{
    // Declared first, so that it is destroyed without the lock.
    std::shared_ptr<RecordingTransaction> previous;
    std::unique_lock lock(m_mutex);

    // A recording on its way out is waited for, report and all; any other refuses the start at once.
    m_changed.wait(lock, [&] { return m_state.lifecycle != Stopping; });
    // The last control thread may still be reporting although the state is Idle, and its callbacks
    // may need this mutex, so it is joined unlocked. Another start can get in during that gap,
    // which is why the state is checked again afterwards.
    if (m_state.lifecycle == Idle) {
        lock.unlock();
        m_controlThread.join();
        lock.lock();
    }
    if (m_state.lifecycle != Idle)
        return {Refusal::Busy};
    if (!plan.source.capturing)
        return {Refusal::NotCapturing};

    // The base class is private, so the conversion has to happen here; std::make_shared could not
    // do it.
    RecordingSupervisor& supervisor = *this;
    // Takes count from 1 while the last reported take begins at 0, so even the first take's late
    // warnings wait for its report.
    plan.take = ++m_takesClaimed;
    // The state changes only after this has succeeded: if building the transaction throws, the
    // recorder is still Idle.
    previous = std::exchange(m_transaction, std::make_shared<RecordingTransaction>(supervisor, std::move(plan)));
    m_state = {.lifecycle = Starting};
    return {.transaction = m_transaction.get()};
}

bool Recorder::startRecording(const std::string& path, std::optional<int> quality)
{
    RecordingPlan plan = makePlan(path, nullptr);
    // Overrides the stored quality for this take only.
    plan.quality = quality.value_or(plan.quality);
    const auto [refusal, transaction] = claim(std::move(plan));
    if (!transaction) {
        writeConsoleLine(refusal == Refusal::Busy ? "已经在录制中" : "摄像头未启动，无法开始录制");
        return false;
    }

    const StepOutcome failure = transaction->start();
    const RecordingLifecycleState outcome = concludeStart(!failure);
    // Idle comes back only from a failed start that nobody asked to stop, so there is a failure to
    // read here.
    if (outcome == Idle) {
        writeConsoleError(failure->text);
    } else if (outcome == Stopping) {
        if (const std::string ending = finalizeRecording(*transaction); !ending.empty())
            writeConsoleError("停止录制失败: " + ending);
    }
    // A take that goes on recording is marked as reported later, by finalizeAndReport().
    if (outcome != Recording)
        m_lateReports->takeReported(transaction->take());
    return outcome == Recording;
}

bool Recorder::startRecordingAsync(const std::string& path, int targetFps)
{
    return startRecordingTransactionAsync(path, targetFps, nullptr);
}

bool Recorder::startRecordingWithAudioAsync(const std::string& path, int targetFps,
                                            std::shared_ptr<RecordingAudio> audio)
{
    return audio && startRecordingTransactionAsync(path, targetFps, std::move(audio));
}

bool Recorder::startRecordingTransactionAsync(const std::string& path, int fps, std::shared_ptr<RecordingAudio> audio)
{
    if (!isAcceptableTargetFps(fps))
        return false;
    RecordingPlan plan = makePlan(path, std::move(audio));
    plan.fps = fps;
    RecordingTransaction* transaction = claim(std::move(plan)).transaction;
    if (!transaction)
        return false;

    // Set before the thread exists, so that the host also hears the first state, "starting".
    transaction->audio()->setStateCallback(m_reports.audioStateChanged);
    try {
        m_controlThread.start("record-start", [this, transaction] { runRecordingStartThread(*transaction); });
        return true;
    } catch (const std::system_error& error) {
        // Gives the claim back, because no thread will ever conclude this start. The caller learns
        // of it from the return value alone.
        becomeIdle();
        logFormat(LogLevel::Error, "Create recording start thread failed: %s", error.what());
        return false;
    }
}

void Recorder::runRecordingStartThread(RecordingTransaction& transaction)
{
    // Copies, because a report of failure may be answered with the next start.
    const std::string path = transaction.path();
    const std::uint64_t take = transaction.take();
    const std::shared_ptr<RecordingAudio> audio = transaction.audio();

    audio->setState("starting", "", "");
    const StepOutcome failure = transaction.start();
    if (!failure)
        awaitFirstVideoSample(transaction);

    const RecordingLifecycleState outcome = concludeStart(!failure);
    // Reads the failure, so it may be called only where the start has failed.
    const auto failSession = [&] { audio->setState("failed", startErrorCode(failure->status), "start"); };
    if (outcome == Recording) {
        reportRecordingStarted(transaction);
    } else if (outcome == Stopping) {
        // A stop that came meanwhile changes nothing of why the start failed.
        if (failure)
            failSession();
        // A start that worked but was stopped early, or that timed out waiting for video, is
        // finalised under the operation "stop".
        finalizeAndReport(transaction, failure ? "start" : "stop");
    } else {
        reportRecordingFailure("start", path, failure->text);
        m_lateReports->takeReported(take);
        failSession();
    }
}

// Holds back the report of a start until video has really reached the file. A stop or a latched
// failure ends the wait early, as both set stopRequested; so the timeout below never overwrites an
// earlier failure text.
void Recorder::awaitFirstVideoSample(RecordingTransaction& transaction)
{
    std::unique_lock lock(m_mutex);
    if (steadyClock().waitFor(m_changed, lock, kFirstVideoSampleTimeout,
                              [&] { return m_state.firstVideoSampleWritten || m_state.stopRequested; }))
        return;

    m_state.failureText = formatRecordingFailure("first_video_sample_timeout", status::kTimeout);
    // Sends concludeStart() to Stopping instead of Recording, so that the transaction is finalised
    // like any other.
    m_state.stopRequested = true;
    lock.unlock();
    transaction.audio()->setState("failed", "no_real_video_frame", "first_video_sample");
}

RecordingLifecycleState Recorder::concludeStart(bool succeeded)
{
    const std::lock_guard lock(m_mutex);
    // A requested stop outranks both success and failure. Without one, a failed start clears the
    // whole state and returns to Idle.
    if (m_state.stopRequested)
        m_state.lifecycle = Stopping;
    else if (succeeded)
        m_state.lifecycle = Recording;
    else
        m_state = {};
    m_changed.notify_all();
    return m_state.lifecycle;
}

void Recorder::firstVideoSampleWritten()
{
    const std::lock_guard lock(m_mutex);
    m_state.firstVideoSampleWritten = true;
    m_changed.notify_all();
}

// Stopping

void Recorder::markStopRequested()
{
    if (const auto current = transaction())
        current->audio()->markStopRequested();
}

// Starting keeps its state and only notes the request, Recording turns into Stopping, and Idle and
// Stopping stay as they are. Only the change from Recording returns true, so two simultaneous
// stops cannot both finalise.
bool Recorder::beginStop()
{
    if (m_state.lifecycle == Starting) {
        m_state.stopRequested = true;
        m_changed.notify_all();
    }
    if (m_state.lifecycle != Recording)
        return false;
    m_state.lifecycle = Stopping;
    return true;
}

void Recorder::stopRecording()
{
    markStopRequested();

    std::unique_lock lock(m_mutex);
    RecordingTransaction* current = m_transaction.get();
    // The first trigger stays, so a reason that was noted earlier is not replaced by this general
    // one.
    if (m_state.stopTrigger.empty())
        m_state.stopTrigger = "sync_api";
    const bool finalizesHere = beginStop();
    // Joining alone would not do: whoever began the stop may not have started its thread yet.
    if (!finalizesHere)
        m_changed.wait(lock, [&] { return m_state.lifecycle == Idle || m_transaction.get() != current; });
    lock.unlock();

    // A start thread may have reached Recording without having reported it yet. Joining it first
    // keeps "started" ahead of "stopped".
    m_controlThread.join();
    if (finalizesHere)
        finalizeAndReport(*current, "stop");
}

void Recorder::stopRecordingFor(const char* trigger)
{
    std::unique_lock lock(m_mutex);
    const bool wasRecording = m_state.lifecycle != Idle;
    // Noted before stopRecording() runs, which would otherwise enter its own trigger.
    if (wasRecording && m_state.stopTrigger.empty())
        m_state.stopTrigger = trigger;
    const std::string line = describeStopRequest() + " source=" + trigger;
    lock.unlock();

    if (wasRecording)
        logMessage(LogLevel::Warning, line);
    stopRecording();
}

bool Recorder::stopRecordingAsync()
{
    return requestRecordingStop(false);
}

void Recorder::stopForOverload()
{
    requestRecordingStop(true);
}

bool Recorder::requestRecordingStop(bool overload)
{
    markStopRequested();

    std::unique_lock lock(m_mutex);
    RecordingTransaction* current = m_transaction.get();
    if (m_state.stopTrigger.empty())
        m_state.stopTrigger = "async_api";
    // Composed before beginStop(), so the log shows the lifecycle that the request found.
    const std::string line = describeStopRequest();
    const bool isStarting = m_state.lifecycle == Starting;
    const bool finalizesHere = beginStop();
    if (finalizesHere && overload)
        m_state.stopTrigger = "overload_protection";
    lock.unlock();

    logMessage(LogLevel::Info, line);
    // A request during Starting counts as accepted, since the starter will finalise. When Idle or
    // already Stopping, the answer is false.
    if (!finalizesHere)
        return isStarting;
    if (overload)
        m_reports.warning("recording_overload_stopping", current->path(), "录制性能不足，正在结束并保存…");
    finalizeOnControlThread(*current, {.threadRole = "stop", .operation = "stop"});
    return true;
}

std::string Recorder::describeStopRequest() const
{
    // The path is left out when Idle, because before the first claim there is no transaction to
    // ask.
    return formatText("[RecordingLifecycle] stop requested trigger=%s lifecycle=%d final=%s",
                      m_state.stopTrigger.c_str(), static_cast<int>(m_state.lifecycle),
                      m_state.lifecycle == Idle ? "" : m_transaction->path().c_str());
}

void Recorder::latchRecordingFailure(const std::string& stage, Status status)
{
    const std::string text = formatRecordingFailure(stage, status);

    std::unique_lock lock(m_mutex);
    if (m_state.lifecycle == Idle)
        return;
    RecordingTransaction& current = *m_transaction;
    const bool isFirst = m_state.failureText.empty();
    // Only the first failure sets the text and the trigger, replacing even the trigger of a stop
    // already under way. Later ones are logged beside it as secondary errors.
    if (isFirst) {
        m_state.failureText = text;
        m_state.stopTrigger = "write_failure:" + stage;
    }
    const std::string primaryText = m_state.failureText;
    const bool finalizesHere = beginStop();
    lock.unlock();

    if (isFirst)
        current.audio()->setState("failed", sessionErrorCode(stage, status), stage);
    const FrameCounters frames = current.frameCounters();
    logFormat(LogLevel::Error,
              "[RecordingLifecycle] stop requested trigger=write_failure stage=%s hr=%s final=%s stop_now=%d "
              "captured=%llu dropped=%llu queue_full_events=%llu queue_frames=%zu queue_bytes=%zu first_failure=%d "
              "error=%s primary_error=%s",
              stage.c_str(), hresultToString(status).c_str(), current.path().c_str(), finalizesHere,
              frames.capturedFrames, frames.droppedFrames, frames.queueFullEvents, frames.queuedFrames,
              frames.queuedFrameBytes, isFirst, text.c_str(), primaryText.c_str());
    // Done for later failures too, and before any finalisation that this call begins.
    current.interrupt();
    if (finalizesHere)
        finalizeOnControlThread(current, {.threadRole = "failure-stop", .operation = "write"});
}

void Recorder::finalizeOnControlThread(RecordingTransaction& transaction, StopKind kind)
{
    try {
        m_controlThread.start("record-stop",
                              [this, &transaction, kind] { finalizeAndReport(transaction, kind.operation); });
    } catch (const std::system_error& error) {
        logFormat(LogLevel::Error, "Create recording %s thread failed: %s", kind.threadRole, error.what());
        // Someone has to finalise, or the state would stay Stopping and the next start would wait
        // forever. So the caller does it here, once the control thread's earlier work is over.
        m_controlThread.join();
        finalizeAndReport(transaction, kind.operation);
    }
}

void Recorder::finalizeAndReport(RecordingTransaction& transaction, const char* operation)
{
    // Copied first, because finalising makes the recorder Idle, and the next claim may then
    // release the transaction.
    const std::string path = transaction.path();
    const std::uint64_t take = transaction.take();
    if (const std::string error = finalizeRecording(transaction); error.empty())
        m_reports.stopped(path);
    else
        reportRecordingFailure(operation, path, error);
    // Comes after the host's callback has returned, so that no late warning about this take can
    // overtake its report.
    m_lateReports->takeReported(take);
}

std::string Recorder::finalizeRecording(RecordingTransaction& transaction)
{
    std::unique_lock lock(m_mutex);
    const std::string trigger = m_state.stopTrigger.empty() ? "unspecified" : m_state.stopTrigger;
    lock.unlock();

    const std::shared_ptr<RecordingAudio> audio = transaction.audio();
    // Runs without the lock, since the supervisor calls that a transaction can make, such as
    // recordingFailureText(), take it themselves.
    std::string error = transaction.finalize(trigger);
    // Idle first, so that whoever learns of the end can start again.
    becomeIdle();
    if (error.empty())
        audio->setState("stopped", "", "");
    else
        audio->setState("failed", "finalize_failed", "finalize");
    return error;
}

void Recorder::becomeIdle()
{
    const std::lock_guard lock(m_mutex);
    // Clears the failure text, the trigger and both flags along with the lifecycle. The
    // transaction itself stays, and the notification wakes waiting starts and stops.
    m_state = {};
    m_changed.notify_all();
}

// Reports and queries

void Recorder::reportRecordingStarted(const RecordingTransaction& transaction) const
{
    m_reports.started(transaction.path());
    // The silent recording counts as started, so this warning follows the start report.
    if (transaction.microphoneFailed())
        m_reports.warning("audio_start_failed", transaction.path(), "麦克风启动失败，已继续录制无声视频");
}

void Recorder::reportRecordingFailure(const char* operation, const std::string& path, const std::string& error) const
{
    logFormat(LogLevel::Error, "[RecordingFailure] operation=%s final=%s error=%s", operation, path.c_str(),
              error.c_str());
    m_reports.failed(operation, path, error);
}

void Recorder::warnOfOverload()
{
    // The temporary shared pointer lives until the callback returns, and the transaction with it.
    m_reports.warning("recording_overload_warning", transaction()->path(),
                      "设备负载较高，请关闭其他高负载应用。持续过载时将自动停止录制并保存。");
}

std::shared_ptr<RecordingTransaction> Recorder::transaction() const
{
    const std::lock_guard lock(m_mutex);
    return m_transaction;
}

RecordingLifecycleState Recorder::recordingLifecycle() const
{
    const std::lock_guard lock(m_mutex);
    return m_state.lifecycle;
}

std::string Recorder::recordingFailureText() const
{
    const std::lock_guard lock(m_mutex);
    return m_state.failureText;
}

} // namespace rerovo_vuz
