#include "control/io_quarantine.h"

#include "base/logging.h"
#include "platform/threads.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

using enum KsIoAdmission::Result;

constexpr std::size_t kMostPerDevice = 2;
constexpr std::size_t kMostInProcess = 8;
constexpr auto kWatchInterval = 100ms;
constexpr long long kWarningIntervalMs = 2000;
constexpr Status kNotEnoughQuota = Status::fromWin32(1816);

void logCompletion(const KsIoRequest& completed)
{
    platform::Bytes reply;
    const Status status = completed.request->result(reply);
    const CameraAddress& camera = completed.admission->camera();
    logFormat(LogLevel::Info,
              "[CameraControl] quarantined KS I/O completed camera_id=%s backend_instance_id=%llu elapsed_ms=%lld "
              "result=%u bytes=%zu",
              camera.cameraId.c_str(), camera.instanceId, toMilliseconds(steadyClock().now() - completed.startedAt),
              status.win32Error(), reply.size());
}

} // namespace

KsIoAdmission::KsIoAdmission(CameraAddress camera, std::chrono::milliseconds permitWait)
    : m_camera(std::move(camera))
    , m_result(KsIoQuarantine::instance().admit(m_camera))
{
    if (m_result == Admitted && m_permit.emplace(m_camera.cameraId, permitWait).status().failed()) {
        // Another object of this device has a request stuck.
        KsIoQuarantine::instance().release(m_camera);
        m_result = BackendQuarantined;
    }
}

KsIoAdmission::~KsIoAdmission()
{
    if (m_result == Admitted)
        KsIoQuarantine::instance().release(m_camera);
}

Status KsIoAdmission::reportKsIoAdmissionFailure() const
{
    if (m_result == BackendQuarantined) {
        logThrottled("win.camera_control.backend_quarantined." + std::to_string(m_camera.instanceId),
                     kWarningIntervalMs, LogLevel::Warning,
                     "[CameraControl] backend quarantined camera_id=%s backend_instance_id=%llu",
                     m_camera.cameraId.c_str(), m_camera.instanceId);
        return status::kBusy;
    }
    logThrottled("win.camera_control.quarantine_capacity", kWarningIntervalMs, LogLevel::Warning,
                 "[CameraControl] quarantine capacity reached camera_id=%s backend_instance_id=%llu per_device=%zu "
                 "global=%zu",
                 m_camera.cameraId.c_str(), m_camera.instanceId, kMostPerDevice, kMostInProcess);
    return kNotEnoughQuota;
}

KsIoQuarantine& KsIoQuarantine::instance()
{
    static auto* const quarantine = new KsIoQuarantine;
    return *quarantine;
}

KsIoQuarantine::KsIoQuarantine()
{
    platform::threads()->start("io-quarantine", [this] { watchQuarantinedIo(); }).detach();
}

KsIoAdmission::Result KsIoQuarantine::admit(const CameraAddress& camera)
{
    const std::lock_guard lock(m_mutex);
    if (m_outstanding.contains({camera.cameraId, camera.instanceId}))
        return BackendQuarantined;

    const auto ofThisDevice =
        std::ranges::count_if(m_outstanding, [&](const auto& entry) { return entry.first == camera.cameraId; });
    if (m_outstanding.size() >= kMostInProcess || static_cast<std::size_t>(ofThisDevice) >= kMostPerDevice)
        return NoCapacity;
    m_outstanding.emplace(camera.cameraId, camera.instanceId);
    return Admitted;
}

void KsIoQuarantine::release(const CameraAddress& camera)
{
    const std::lock_guard lock(m_mutex);
    m_outstanding.erase({camera.cameraId, camera.instanceId});
}

void KsIoQuarantine::quarantine(KsIoRequest stuck)
{
    const std::lock_guard lock(m_mutex);
    m_quarantined.push_back(std::move(stuck));
    m_wake.notify_one();
}

void KsIoQuarantine::watchQuarantinedIo()
{
    // Freeing a request gives its admission back, which takes the mutex.
    for (;;)
        std::ranges::for_each(takeCompleted(), logCompletion);
}

std::list<KsIoRequest> KsIoQuarantine::takeCompleted()
{
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_quarantined.empty(); });
    m_wake.wait_for(lock, kWatchInterval);

    std::list<KsIoRequest> completed;
    for (auto next = m_quarantined.begin(); next != m_quarantined.end();) {
        if (const auto entry = next++; entry->request->wait(0ms).succeeded())
            completed.splice(completed.end(), m_quarantined, entry);
    }
    return completed;
}

} // namespace rerovo_vuz
