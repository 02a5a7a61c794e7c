#include "stream/stream_supervisor.h"

#include "base/logging.h"
#include "base/qt_json.h"
#include "stream/device_watch.h"

namespace rerovo_vuz {
namespace {

constexpr auto kFirstFrameTimeout = 5000ms;

} // namespace

StreamSupervisor::StreamSupervisor(StreamContext stream, CameraSession& session, StartFailureRecord& failures,
                                   FormatTransactions& transactions, FrameDelivery& delivery, Signals emitters)
    : m_stream(stream)
    , m_session(session)
    , m_failures(failures)
    , m_transactions(transactions)
    , m_delivery(delivery)
    , m_signals(std::move(emitters))
    , m_announcer(stream.owner, [this] { return m_managedLifecycle.snapshotJson(); }, m_signals.streamLifecycleChanged)
{
}

bool StreamSupervisor::startStream()
{
    return m_stream.queue.invoke([this] { return m_session.startStreamLocked(); });
}

void StreamSupervisor::stopStream()
{
    m_transactions.cancel("source_stopped");
    m_managedLifecycle.requestStop("legacy_stop");
    emitManagedLifecycle();

    const bool wasRunning = m_stream.queue.invoke([this] {
        m_failures.clearBusyBlock();
        return m_session.stopStreamLocked();
    });
    if (wasRunning)
        m_signals.stopped();
}

bool StreamSupervisor::requestStart()
{
    const quint64 before = m_managedLifecycle.generation();
    if (!m_managedLifecycle.requestStart())
        return false;

    if (const quint64 generation = m_managedLifecycle.generation(); generation != before) {
        emitManagedLifecycle();
        m_stream.queue.post([this, generation] { managedStartAttempt(generation, "request_start"); });
    }
    return true;
}

void StreamSupervisor::requestStop()
{
    m_failures.clearBusyBlock();
    m_transactions.cancel("source_stopped");
    m_managedLifecycle.requestStop("request_stop");
    emitManagedLifecycle();

    m_stream.queue.post([this] {
        m_failures.clearBusyBlock();
        stopAndAnnounce();
    });
}

void StreamSupervisor::notifyDeviceChanged(const QString& reason)
{
    m_stream.queue.post([this, wakeReason = reason.isEmpty() ? "device_changed" : reason] {
        const quint64 generation = m_managedLifecycle.generation();
        if (!m_managedLifecycle.markDeviceChanged(generation, wakeReason))
            return;
        invalidateManagedTimers();
        emitManagedLifecycle();
        managedProbe(generation);
    });
}

QString StreamSupervisor::probeStartAvailability() const
{
    const CameraStartFailureInfo failure =
        m_stream.queue.invoke([this] { return m_session.probeStartAvailabilityLocked(); });
    QJsonObject document = cameraStartFailureToJsonObject(failure);
    document.insert("available", !failure.isFailure());
    return compactJson(document);
}

void StreamSupervisor::setCameraId(const std::string& cameraId, const std::function<void()>& whileStopped)
{
    m_managedLifecycle.setCameraId(QString::fromStdString(cameraId));
    const quint64 generation = m_managedLifecycle.generation();

    const bool wasRunning = m_stream.queue.invoke([&] {
        if (cameraId == m_stream.camera.utf8Id()) {
            whileStopped();
            return false;
        }

        m_failures.clearBusyBlock();
        m_transactions.cancel("camera_changed");
        invalidateManagedTimers();
        if (m_managedLifecycle.desiredRunning())
            emitManagedLifecycle();
        const bool stopped = m_session.stopStreamLocked();
        m_session.changeCamera(cameraId);
        whileStopped();
        if (m_managedLifecycle.desiredRunning())
            managedStartAttempt(m_managedLifecycle.generation(), "camera_changed");
        return stopped;
    });
    if (wasRunning && !m_managedLifecycle.isCurrent(generation))
        m_signals.stopped();
}

void StreamSupervisor::shutDown() noexcept
{
    try {
        m_managedLifecycle.requestStop("destroyed");
        m_stream.queue.invoke([this] { m_session.stopStreamLocked(); });
    } catch (...) { // NOLINT(bugprone-empty-catch): the camera's own destructor still closes the device.
    }
}

StreamSupervisor::Restart StreamSupervisor::restartAround(const QString& reason, const std::function<void()>& change)
{
    const quint64 generation = m_managedLifecycle.generation();
    invalidateManagedTimers();
    const bool managed = m_managedLifecycle.markRecovering(generation, reason);
    if (managed)
        emitManagedLifecycle();

    m_session.stopStreamLocked();
    change();

    if (!managed)
        return m_session.startStreamLocked() ? Restart::Succeeded : Restart::Failed;
    managedStartAttempt(generation, reason);
    return Restart::Managed;
}

void StreamSupervisor::devicesEnumerated(bool found, int deviceCount)
{
    const quint64 generation = m_managedLifecycle.generation();
    m_managedLifecycle.setUvcPresent(generation, found);
    m_managedLifecycle.recordEnumeration(generation, deviceEpoch(), "MFEnumDeviceSources", found, deviceCount);
}

void StreamSupervisor::generationOpened(Camera& camera, quint64 generation)
{
    m_stream.connectQueued(camera, &Camera::streamStartFailedAsync, [this, generation] {
        m_stream.queue.post([this, generation] { handleCameraAsyncStartFailure(generation); });
    });
}

void StreamSupervisor::firstFrameArrived(Camera&, quint64 generation)
{
    handleManagedFirstFrame(generation);
}

void StreamSupervisor::managedStartAttempt(quint64 generation, const QString& reason)
{
    if (!m_managedLifecycle.isCurrent(generation)) {
        if (!m_stream.generation.isRunning())
            m_delivery.clearFrame();
        return;
    }

    if (!m_session.startStreamLocked()) {
        CameraStartFailureInfo failure = m_failures.lastStartFailure();
        if (!failure.isFailure()) {
            failure = makeInternalStartFailure("managed_start_failed_without_detail", "managed_start",
                                               "Managed camera start failed without an error detail");
        }
        handleManagedFailure(generation, failure, "native_start_failed");
        return;
    }

    if (!m_managedLifecycle.markNativeStarted(generation, reason)) {
        // The host changed its mind while the camera was starting, and never heard that it ran.
        m_session.stopStreamLocked();
        return;
    }

    emitManagedLifecycle();
    scheduleFirstFrameWatchdog(generation);
    if (m_stream.generation.firstFrameReceived())
        handleManagedFirstFrame(m_stream.generation.current());
}

void StreamSupervisor::handleManagedFirstFrame(quint64 callbackGeneration)
{
    if (!m_stream.generation.acceptsCallback(callbackGeneration)
        || !m_managedLifecycle.markFirstFrame(m_managedLifecycle.generation()))
        return;

    logFormat(LogLevel::Info,
              "[WindowsNativeFormatMatch] camera_id=%s result=first_frame native_generation=%llu elapsed_ms=%lld",
              m_stream.camera.utf8Id().c_str(), callbackGeneration, m_stream.generation.millisecondsSinceOpen());
    invalidateManagedTimers();
    emitManagedLifecycle();
}

void StreamSupervisor::handleManagedFailure(quint64 generation, const CameraStartFailureInfo& failure,
                                            const QString& reason)
{
    if (!m_managedLifecycle.isCurrent(generation))
        return;

    invalidateManagedTimers();
    m_failures.setStartFailure(failure);
    const QString errorJson = cameraStartFailureToJson(failure);

    if (!failure.recoverable) {
        m_transactions.failApplied(QString::fromStdString(failure.code));
        if (m_managedLifecycle.markTerminalFailure(generation, reason, errorJson))
            emitManagedLifecycle();
    } else if (m_managedLifecycle.markWaitingForDevice(generation, reason, errorJson)) {
        emitManagedLifecycle();
        scheduleManagedProbe(generation);
    }
}

void StreamSupervisor::handleCameraAsyncStartFailure(quint64 callbackGeneration)
{
    if (callbackGeneration != m_stream.generation.current() || !m_stream.camera.bound())
        return;

    CameraStartFailureInfo failure = m_stream.camera.bound()->lastStartFailure();
    if (!failure.isFailure()) {
        failure = makeInternalStartFailure("async_failure_without_detail", "read_sample",
                                           "Camera stream failed asynchronously without an error detail");
    }
    const QString errorJson = cameraStartFailureToJson(failure);
    logFormat(LogLevel::Warning, "Video stream async runtime failure: camera_id=%s generation=%llu error=%s",
              m_stream.camera.utf8Id().c_str(), callbackGeneration, qUtf8Printable(errorJson));

    const quint64 generation = m_managedLifecycle.generation();
    const bool managed = m_managedLifecycle.isCurrent(generation);
    m_failures.setStartFailure(failure);
    stopAndAnnounce();
    if (managed)
        handleManagedFailure(generation, failure, "native_runtime_error");
    else
        m_signals.streamStartFailed(errorJson);
}

void StreamSupervisor::scheduleFirstFrameWatchdog(quint64 generation)
{
    schedule(kFirstFrameTimeout, generation, ManagedStreamState::AwaitingFirstFrame, [this, generation] {
        stopAndAnnounce();
        handleManagedFailure(
            generation,
            makeTemporarilyUnavailableStartFailure("first_frame_timeout", "await_first_frame",
                                                   "Native camera session produced no frame within 5 seconds"),
            "first_frame_timeout");
    });
}

void StreamSupervisor::scheduleManagedProbe(quint64 generation)
{
    schedule(std::chrono::milliseconds(m_managedLifecycle.nextRetryDelayMs()), generation,
             ManagedStreamState::WaitingForDevice, [this, generation] { managedProbe(generation); });
}

void StreamSupervisor::managedProbe(quint64 generation)
{
    if (!m_managedLifecycle.markProbing(generation))
        return;
    emitManagedLifecycle();

    if (!m_managedLifecycle.markRecovering(generation, "device_recheck"))
        return;
    emitManagedLifecycle();
    managedStartAttempt(generation, "device_recheck");
}

void StreamSupervisor::stopAndAnnounce()
{
    if (m_session.stopStreamLocked())
        m_signals.stopped();
}

void StreamSupervisor::schedule(std::chrono::milliseconds delay, quint64 generation, ManagedStreamState state,
                                std::function<void()> step)
{
    const auto stepIfStillDue = [this, token = ++m_timerToken, generation, state, step = std::move(step)] {
        if (token == m_timerToken && m_managedLifecycle.isCurrent(generation) && m_managedLifecycle.state() == state)
            step();
    };
    m_stream.owner.postAfter(delay, [this, stepIfStillDue] { m_stream.queue.post(stepIfStillDue); });
}

} // namespace rerovo_vuz
