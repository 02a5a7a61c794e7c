#include "stream/managed_stream_lifecycle.h"

#include "base/qt_json.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>

namespace rerovo_vuz {
namespace {

using enum ManagedStreamState;

constexpr std::array kRetryDelaysMs{250, 500, 1000, 2000, 5000};
constexpr std::size_t kMostJitterMs = 100;

constexpr std::array kStateNames{"stopped",     "starting",           "awaiting_first_frame", "running",
                                 "interrupted", "waiting_for_device", "recovering",           "terminal_failed"};

constexpr auto kAnyState = [](const auto&) { return true; };
constexpr auto kWhileWaiting = [](const auto& record) { return record.state == WaitingForDevice; };
constexpr auto kWhileCameraRuns = [](const auto& record) { return record.nativeRunning(); };

} // namespace

int managedRetryDelayMs(int attempt, const QString& cameraId)
{
    const int delay = kRetryDelaysMs[std::clamp<int>(attempt, 0, kRetryDelaysMs.size() - 1)];
    const auto jitter = static_cast<int>(qHash(QStringView(cameraId), 0) % (kMostJitterMs + 1));
    return std::min(delay + jitter, kRetryDelaysMs.back());
}

void ManagedStreamLifecycle::Record::enter(ManagedStreamState next, const QString& why)
{
    state = next;
    reason = why;
}

void ManagedStreamLifecycle::Record::enterHealthy(ManagedStreamState next, const QString& why)
{
    enter(next, why);
    errorJson.clear();
    wakeReason.clear();
}

void ManagedStreamLifecycle::Record::enterAfresh(ManagedStreamState next, const QString& why)
{
    enterHealthy(next, why);
    recoveryAttempt = 0;
    probeAttempt = 0;
    enumeration = {};
}

template <class Guard, class Transition>
bool ManagedStreamLifecycle::mark(quint64 generation, Guard guard, Transition transition)
{
    return m_record.with([&](Record& record) {
        const bool applies = record.isCurrent(generation) && guard(record);
        if (applies)
            transition(record);
        return applies;
    });
}

QString ManagedStreamLifecycle::stateName(ManagedStreamState state)
{
    return kStateNames[std::min(static_cast<std::size_t>(state), kStateNames.size() - 1)];
}

int ManagedStreamLifecycle::nextRetryDelayMs() const
{
    const Record record = m_record.get();
    return managedRetryDelayMs(record.probeAttempt, record.cameraId);
}

QString ManagedStreamLifecycle::snapshotJson() const
{
    const Record record = m_record.get();
    const bool waiting = record.state == WaitingForDevice;
    return compactJson({
        {"schema_version", 2},
        {"camera_id", record.cameraId},
        {"generation", static_cast<qint64>(record.generation)},
        {"desired_running", record.desiredRunning},
        {"state", stateName(record.state)},
        {"reason", record.reason},
        {"error", parseJsonObject(record.errorJson)},
        {"native_running", record.nativeRunning()},
        {"first_frame_received", record.firstFrameReceived()},
        {"ready", record.firstFrameReceived()},
        {"recovery_attempt", record.recoveryAttempt},
        {"probe_attempt", record.probeAttempt},
        {"next_retry_ms", waiting ? managedRetryDelayMs(record.probeAttempt, record.cameraId) : 0},
        {"wake_reason", record.wakeReason},
        {"device_epoch", static_cast<qint64>(record.observedDeviceEpoch)},
        {"enumeration_source", record.enumeration.source},
        {"uvc_present", record.enumeration.uvcPresent},
        {"platform_device_present", record.enumeration.platformDevicePresent},
        {"snapshot_device_count", record.enumeration.snapshotDeviceCount},
    });
}

bool ManagedStreamLifecycle::requestStart()
{
    return m_record.with([](Record& record) {
        if (record.cameraId.isEmpty())
            return false;
        if (!record.desiredRunning || record.state == TerminalFailed) {
            record.desiredRunning = true;
            ++record.generation;
            record.enterAfresh(Starting, "request_start");
        }
        return true;
    });
}

void ManagedStreamLifecycle::requestStop(const QString& reason)
{
    m_record.with([&](Record& record) {
        if (std::exchange(record.desiredRunning, false))
            ++record.generation;
        record.enterAfresh(Stopped, reason);
    });
}

void ManagedStreamLifecycle::setCameraId(const QString& cameraId)
{
    m_record.with([&](Record& record) {
        if (std::exchange(record.cameraId, cameraId) == cameraId || !record.desiredRunning)
            return;
        const int recoveries = record.recoveryAttempt;
        ++record.generation;
        record.enterAfresh(Recovering, "camera_changed");
        record.recoveryAttempt = recoveries + 1;
    });
}

bool ManagedStreamLifecycle::markNativeStarted(quint64 generation, const QString& reason)
{
    return mark(generation, kAnyState, [&](Record& record) { record.enterHealthy(AwaitingFirstFrame, reason); });
}

bool ManagedStreamLifecycle::markFirstFrame(quint64 generation)
{
    return mark(generation, kWhileCameraRuns, [](Record& record) {
        record.enterHealthy(Running, "first_frame_received");
        record.recoveryAttempt = 0;
        record.probeAttempt = 0;
    });
}

bool ManagedStreamLifecycle::markWaitingForDevice(quint64 generation, const QString& reason, const QString& errorJson)
{
    return mark(generation, kAnyState, [&](Record& record) {
        record.enter(WaitingForDevice, reason);
        record.errorJson = errorJson;
    });
}

bool ManagedStreamLifecycle::markTerminalFailure(quint64 generation, const QString& reason, const QString& errorJson)
{
    return mark(generation, kAnyState, [&](Record& record) {
        record.enter(TerminalFailed, reason);
        record.errorJson = errorJson;
    });
}

bool ManagedStreamLifecycle::markProbing(quint64 generation)
{
    return mark(generation, kWhileWaiting, [](Record& record) {
        record.reason = "probing_device";
        ++record.probeAttempt;
    });
}

bool ManagedStreamLifecycle::markRecovering(quint64 generation, const QString& reason)
{
    return mark(generation, kAnyState, [&](Record& record) {
        record.enter(Recovering, reason);
        ++record.recoveryAttempt;
    });
}

bool ManagedStreamLifecycle::markDeviceChanged(quint64 generation, const QString& wakeReason)
{
    return mark(generation, kWhileWaiting, [&](Record& record) {
        record.reason = "device_changed";
        record.wakeReason = wakeReason;
    });
}

void ManagedStreamLifecycle::recordEnumeration(quint64 generation, quint64 deviceEpoch, const QString& source,
                                               bool devicePresent, int deviceCount)
{
    mark(generation, kAnyState, [&](Record& record) {
        record.observedDeviceEpoch = deviceEpoch;
        record.enumeration.source = source;
        record.enumeration.platformDevicePresent = devicePresent;
        record.enumeration.snapshotDeviceCount = std::max(deviceCount, 0);
    });
}

void ManagedStreamLifecycle::setUvcPresent(quint64 generation, bool present)
{
    mark(generation, kAnyState, [&](Record& record) { record.enumeration.uvcPresent = present; });
}

} // namespace rerovo_vuz
