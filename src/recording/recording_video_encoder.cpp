/*
 * Passes raw pictures through an H.264 transform on a worker thread and gives the encoded samples
 * to a callback or to a queue that popOutput empties. submit and drain only record what is wanted
 * under the mailbox mutex; the worker, in runHardware or runSoftware, acts on it and releases that
 * mutex around its transform calls. Steps that others may wait for raise the progress generation
 * and wake them. A failure on the worker ends its loop, and latchFailure keeps it for later calls.
 * shutdown closes the mailbox, joins the worker and then releases the transform.
 */
#include "recording/recording_video_encoder.h"

#include "base/logging.h"
#include "platform/threads.h"

#include <algorithm>

namespace rerovo_vuz {

using namespace platform;

namespace {

template <class Step>
Status statusOf(Step step)
{
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return status::kOutOfMemory;
    } catch (...) {
        return status::kFail;
    }
}

/// Stays unlocked when `step` throws.
template <class Step>
Status unlocked(std::unique_lock<std::mutex>& lock, Step step)
{
    // Other threads may change the queues and the health while the lock is released, so conditions
    // tested before the call have to be tested again after it.
    lock.unlock();
    const Status result = step();
    lock.lock();
    return result;
}

template <class T>
T takeFront(std::deque<T>& queue)
{
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

bool isValid(const RecordingVideoEncoderConfig& config)
{
    const H264Settings& settings = config.settings;
    return settings.width != 0 && settings.height != 0 && settings.frameRateNumerator != 0
        && settings.frameRateDenominator != 0 && settings.averageBitrate != 0 && config.maxInputsInFlight != 0
        && config.maxQueuedOutputs != 0;
}

} // namespace

void CallTimes::add(Clock::Duration duration)
{
    // A negative duration counts as zero, since it would wrap to a huge unsigned number. Fractions
    // are cut off: 1999 ns adds 1 us.
    const unsigned long long microseconds = std::max(duration, Clock::Duration::zero()) / 1us;
    ++count;
    totalUs += microseconds;
    maxUs = std::max(maxUs, microseconds);
}

// The caller holds the mutex. The worker, drain and waitForProgress wait on one condition variable
// for different things, so all of them are woken.
void RecordingVideoEncoder::Mailbox::raiseProgress()
{
    ++progressGeneration;
    changed.notify_all();
}

Status RecordingVideoEncoder::create(const RecordingVideoEncoderConfig& config, OutputCallback output,
                                     std::unique_ptr<RecordingVideoEncoder>& encoder,
                                     RecordingEncoderDiagnostics& diagnostics)
{
    encoder.reset();
    diagnostics = {};
    if (!isValid(config))
        return diagnostics.hr = status::kInvalidArgument;

    const Status result = statusOf([&] {
        encoder.reset(new RecordingVideoEncoder(config, std::move(output)));
        return encoder->initialise();
    });
    // Copied before the encoder is destroyed below, so that the candidate count survives a failed
    // start. The pointer is still null if the constructor threw.
    if (encoder)
        diagnostics = encoder->diagnostics();
    if (result.failed()) {
        diagnostics.hr = result;
        diagnostics.active = false;
        encoder.reset();
    }
    return result;
}

RecordingVideoEncoder::RecordingVideoEncoder(const RecordingVideoEncoderConfig& config, OutputCallback output)
    : m_config(config)
    , m_output(std::move(output))
{
}

RecordingVideoEncoder::~RecordingVideoEncoder()
{
    shutdown();
}

Status RecordingVideoEncoder::initialise()
{
    const bool hardware = !m_config.softwareOnly;
    auto opened = h264Encoders()->open(hardware ? EncoderKind::Hardware : EncoderKind::Software, m_config.settings);
    m_diagnostics.candidates = opened.candidates;
    if (opened.status.failed())
        return opened.status;

    m_transform = std::move(opened.transform);
    // The transform may have no format to give yet. Then outputMediaType answers kShutdown until
    // takeOutput has adopted one.
    if (H264Format format; m_transform->outputFormat(format).succeeded())
        m_outputFormat = std::move(format);
    m_diagnostics.compatible = 1;
    m_diagnostics.hardware = hardware;
    m_diagnostics.active = true;
    m_diagnostics.identity = std::move(opened.identity);

    // Started last, because the worker uses the transform and the diagnostics set above. The inner
    // lambda gives up its lock on return, which latchFailure needs, as it locks the same
    // non-recursive mutex.
    m_thread.start("h264-encoder", [this, hardware] {
        const ThreadApartment apartment(Apartment::MultiThreaded);
        const Status result = apartment.status().failed() ? apartment.status() : statusOf([&] {
            Lock held = lock();
            return hardware ? runHardware(held) : runSoftware(held);
        });
        latchFailure(result);
    });
    return status::kOk;
}

void RecordingVideoEncoder::latchFailure(Status failure)
{
    const Lock held = lock();
    // Keeps the first failure. A result that arrives after closing is dropped, and a worker that
    // ended with kOk leaves hr a success.
    if (health().succeeded())
        m_diagnostics.hr = failure;
    m_mailbox->raiseProgress();
}

Status RecordingVideoEncoder::health() const
{
    // A latched failure goes before closing, so callers still learn the cause after shutdown.
    if (m_diagnostics.hr.failed())
        return m_diagnostics.hr;
    return m_mailbox->closed ? status::kShutdown : status::kOk;
}

bool RecordingVideoEncoder::canFeed() const
{
    // A hardware transform takes one input for each request it has made; a software one takes
    // input whenever there is some.
    return !m_inputs.empty() && (m_config.softwareOnly || !m_inputCredits.empty());
}

bool RecordingVideoEncoder::isDrainDue() const
{
    // Waits for the input queue to empty, so that all accepted samples reach the transform before
    // the drain does.
    return m_diagnostics.drainRequested && !m_drainIssued && m_inputs.empty();
}

Status RecordingVideoEncoder::submit(RawVideoSample sample)
{
    if (!sample.nv12)
        return status::kNullPointer;

    const Lock held = lock();
    if (health().failed())
        return health();
    if (m_diagnostics.drainRequested)
        return status::kShutdown;
    // Written as a sum so that no unsigned subtraction can wrap. With a limit of 4, 10 submitted
    // and 6 produced, the next input is refused; after a seventh output it is accepted.
    if (m_diagnostics.inputsSubmitted >= m_diagnostics.outputsProduced + m_config.maxInputsInFlight) {
        ++m_diagnostics.inputsRefused;
        return status::kNotAccepting;
    }
    return statusOf([&] {
        m_inputs.push_back(std::move(sample));
        ++m_diagnostics.inputsSubmitted;
        m_mailbox->raiseProgress();
        return status::kOk;
    });
}

Status RecordingVideoEncoder::popOutput(EncodedSample& sample)
{
    const Lock held = lock();
    // Outputs queued before a failure can still be taken; the failure shows once the queue is
    // empty.
    if (m_outputs.empty())
        return m_diagnostics.hr.failed() ? m_diagnostics.hr : status::kNeedMoreInput;
    sample = takeFront(m_outputs);
    m_mailbox->raiseProgress();
    return status::kOk;
}

Status RecordingVideoEncoder::drain(std::uint32_t timeoutMs)
{
    if (timeoutMs == 0)
        return status::kInvalidArgument;

    Lock held = lock();
    if (health().failed())
        return health();
    // Stays set after a timeout, so submit keeps refusing and another call just goes on waiting
    // for the same drain.
    m_diagnostics.drainRequested = true;
    m_mailbox->raiseProgress();

    steadyClock().waitFor(m_mailbox->changed, held, std::chrono::milliseconds(timeoutMs),
                          [&] { return m_diagnostics.drainComplete || health().failed(); });
    if (m_diagnostics.drainComplete)
        return status::kOk;
    return health().failed() ? health() : status::kWaitTimeout;
}

std::uint64_t RecordingVideoEncoder::progressGeneration() const
{
    const Lock held = lock();
    return m_mailbox->progressGeneration;
}

void RecordingVideoEncoder::notifyProgress()
{
    const Lock held = lock();
    m_mailbox->raiseProgress();
}

Status RecordingVideoEncoder::waitForProgress(std::uint64_t seenGeneration, std::uint32_t timeoutMs)
{
    const auto began = steadyClock().now();
    Lock held = lock();
    // Progress made between the caller's reading and this wait is not lost: if it read 7 and the
    // generation is already 8, the wait ends at once.
    const bool moved = steadyClock().waitFor(m_mailbox->changed, held, std::chrono::milliseconds(timeoutMs), [&] {
        return m_mailbox->progressGeneration != seenGeneration || health().failed();
    });
    m_diagnostics.progressWait.add(steadyClock().now() - began);
    return moved ? health() : status::kWaitTimeout;
}

RecordingFailure RecordingVideoEncoder::failureAt(const char* stage, Status status) const
{
    const Lock held = lock();
    // The flag alone is not enough: a status other than the latched one has another cause and
    // keeps the caller's stage.
    const bool writerFellBehind = m_diagnostics.outputsOverflowed && status == m_diagnostics.hr;
    return {writerFellBehind ? "video_mux_backlog" : stage, status};
}

Status RecordingVideoEncoder::outputMediaType(H264Format& format) const
{
    const Lock held = lock();
    if (!m_outputFormat)
        return status::kShutdown;
    format = *m_outputFormat;
    return status::kOk;
}

RecordingEncoderDiagnostics RecordingVideoEncoder::diagnostics() const
{
    const Lock held = lock();
    RecordingEncoderDiagnostics snapshot = m_diagnostics;
    snapshot.queuedInputs = m_inputs.size();
    snapshot.queuedOutputs = m_outputs.size();
    snapshot.inputCredits = m_inputCredits.size();
    return snapshot;
}

void RecordingVideoEncoder::shutdown()
{
    Lock held = lock();
    m_mailbox->closed = true;
    m_mailbox->raiseProgress();
    // The worker needs the mutex to wake up and see that the mailbox is closed, so joining with
    // the lock held would never end.
    held.unlock();

    m_thread.join();
    // The worker uses the transform without the lock, so it may go only after the join.
    m_transform.reset();

    held.lock();
    m_mailbox->events.clear();
    m_inputs.clear();
    m_outputs.clear();
    m_outputFormat.reset();
    m_diagnostics.active = false;
    // Whoever looked at the queues while the worker was being stopped learns that they are gone now.
    m_mailbox->raiseProgress();
}

Status RecordingVideoEncoder::runHardware(Lock& lock)
{
    // Captures the mailbox and not the encoder, so a late event still finds a live mutex, sees
    // `closed` and is dropped.
    const auto post = [mailbox = m_mailbox](TransformEvent event) {
        const std::lock_guard held(mailbox->mutex);
        if (mailbox->closed)
            return;
        mailbox->events.push_back({event, steadyClock().now()});
        mailbox->raiseProgress();
    };

    // Must run unlocked, because `post` takes the same mutex and may be called before listen
    // returns.
    Status result = unlocked(lock, [&] { return m_transform->listen(post); });
    while (result.succeeded() && health().succeeded()) {
        if (canFeed()) {
            result = feedInput(lock);
        } else if (!m_mailbox->events.empty()) {
            result = handleEvent(lock);
        } else if (isDrainDue()) {
            result = issueDrain(lock);
        } else {
            // The transform has asked and no input is there, or canFeed() would have held. After a
            // drain request an empty queue is expected and not counted.
            const bool starving = !m_inputCredits.empty() && !m_diagnostics.drainRequested;
            const auto began = steadyClock().now();
            // Needs no predicate: the lock is held from the tests above until the wait, and a
            // spurious wake-up just repeats them.
            m_mailbox->changed.wait(lock);
            if (starving)
                m_diagnostics.inputStarvation.add(steadyClock().now() - began);
        }
    }
    return result;
}

Status RecordingVideoEncoder::handleEvent(Lock& lock)
{
    const auto [event, arrival] = takeFront(m_mailbox->events);
    if (event.status.failed())
        return event.status;

    switch (event.type) {
    case TransformEvent::NeedInput:
        ++m_diagnostics.needInputEvents;
        m_inputCredits.push_back(arrival);
        m_mailbox->raiseProgress();
        break;
    case TransformEvent::HaveOutput:
        ++m_diagnostics.haveOutputEvents;
        // An event without a sample behind it is no failure.
        if (const Status result = takeOutput(lock); result != status::kNeedMoreInput)
            return result;
        break;
    case TransformEvent::DrainComplete:
        completeDrain();
        break;
    }
    return status::kOk;
}

Status RecordingVideoEncoder::runSoftware(Lock& lock)
{
    for (;;) {
        m_mailbox->changed.wait(lock, [&] { return health().failed() || canFeed() || isDrainDue(); });
        // The cause is already latched or the encoder is closed, so there is nothing new to
        // report.
        if (health().failed())
            return status::kOk;

        Status result = canFeed() ? feedInput(lock) : issueDrain(lock);
        if (result.failed())
            return result;
        // One input may give no output or several, so outputs are taken until the transform asks
        // for more input.
        while (result.succeeded() && health().succeeded())
            result = takeOutput(lock);
        if (result != status::kNeedMoreInput)
            return result;
        // Once the drain has been issued, a request for more input means that the last output is
        // out.
        if (m_drainIssued)
            completeDrain();
    }
}

Status RecordingVideoEncoder::feedInput(Lock& lock)
{
    const RawVideoSample sample = takeFront(m_inputs);
    const auto began = steadyClock().now();
    // Uses up the oldest request, so canFeed() must hold on entry. A request that arrived at 100
    // ms and is answered at 130 ms adds 30 ms.
    if (!m_config.softwareOnly)
        m_diagnostics.needInputWait.add(began - takeFront(m_inputCredits));

    const Status result = unlocked(lock, [&] { return m_transform->processInput(sample); });
    if (result.succeeded()) {
        m_diagnostics.processInput.add(steadyClock().now() - began);
        m_mailbox->raiseProgress();
    }
    return result;
}

Status RecordingVideoEncoder::issueDrain(Lock& lock)
{
    m_drainIssued = true;
    return unlocked(lock, [&] { return m_transform->beginDrain(); });
}

void RecordingVideoEncoder::completeDrain()
{
    m_diagnostics.drainComplete = true;
    m_mailbox->raiseProgress();
}

Status RecordingVideoEncoder::takeOutput(Lock& lock)
{
    EncodedSample sample;
    const auto began = steadyClock().now();
    Status result = unlocked(lock, [&] { return m_transform->processOutput(sample); });
    m_diagnostics.processOutput.add(steadyClock().now() - began);
    // No sample came with this result. Success here makes runSoftware ask again, while runHardware
    // goes back to its events.
    if (result == status::kStreamChange) {
        ++m_diagnostics.outputTypeChanges;
        return adoptOutputFormat(lock);
    }

    // Read before the check below, which can change it. The first verified sample makes the format
    // be adopted again, now with the sequence header.
    const bool isFirst = !m_validator.parametersVerified();
    if (result.succeeded())
        result = unlocked(lock, [&] { return verifyEncodedSample(sample); });
    if (result.succeeded() && isFirst)
        result = adoptOutputFormat(lock);
    if (result.failed())
        return result;

    // Applies to the queue only. With a limit of 3, a fourth waiting output ends the worker, and
    // latchFailure stores this status for failureAt to match.
    if (!m_output && m_outputs.size() >= m_config.maxQueuedOutputs) {
        m_diagnostics.outputsOverflowed = true;
        return status::kNotAccepting;
    }
    ++m_diagnostics.outputsProduced;
    m_mailbox->raiseProgress();
    if (!m_output) {
        m_outputs.push_back(std::move(sample));
        return status::kOk;
    }
    // Unlocked, so the callback may call submit or diagnostics. If it throws, the worker ends with
    // a failure status.
    return unlocked(lock, [&] {
        m_output(std::move(sample));
        return status::kOk;
    });
}

Status RecordingVideoEncoder::adoptOutputFormat(Lock& lock)
{
    H264Format format;
    const Status result = unlocked(lock, [&] { return m_transform->outputFormat(format); });
    if (result.succeeded()) {
        // The validator's header replaces whatever the transform reported.
        format.sequenceHeader = m_validator.sequenceHeader();
        m_outputFormat = std::move(format);
        m_mailbox->raiseProgress();
    }
    return result;
}

// Runs without the lock, as only the worker touches the validator.
Status RecordingVideoEncoder::verifyEncodedSample(const EncodedSample& sample)
{
    const bool isFirst = !m_validator.parametersVerified();
    if (const char* reason = m_validator.validateAccessUnit(sample.bytes)) {
        logFormat(LogLevel::Error, "Recording H264 bitstream rejected: first_sample=%d reason=%s", isFirst, reason);
        return status::kInvalidMediaType;
    }
    if (isFirst) {
        logFormat(LogLevel::Info, "Recording H264 parameters verified: source=encoded_annex_b header_bytes=%zu",
                  m_validator.sequenceHeader().size());
    }
    return status::kOk;
}

} // namespace rerovo_vuz
