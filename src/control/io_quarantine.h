#pragma once

#include "control/camera_address.h"
#include "control/transaction_lock.h"
#include "platform/extension_units.h"

#include <list>
#include <set>

namespace rerovo_vuz {

/// The right to send one camera's driver a request. There are few of them, so that stuck requests cannot pile up.
class KsIoAdmission {
public:
    enum class Result { Admitted, BackendQuarantined, NoCapacity };

    KsIoAdmission(CameraAddress camera, std::chrono::milliseconds permitWait);
    KsIoAdmission(const KsIoAdmission&) = delete;
    KsIoAdmission& operator=(const KsIoAdmission&) = delete;
    ~KsIoAdmission();

    Result result() const { return m_result; }
    const CameraAddress& camera() const { return m_camera; }
    /// Logs a refusal, and returns its status.
    Status reportKsIoAdmissionFailure() const;

private:
    const CameraAddress m_camera;
    Result m_result;
    std::optional<UvcIoPermit> m_permit;
};

/// A request with all that has to last for as long as the driver has it.
struct KsIoRequest {
    std::unique_ptr<KsIoAdmission> admission;
    std::unique_ptr<platform::UnitDevice> device;
    std::unique_ptr<platform::UnitRequest> request;
    Clock::TimePoint startedAt;
};

/// Counts the process's outstanding requests, and keeps those that a driver would not give back until it does.
/// Any thread.
class KsIoQuarantine {
public:
    /// Never destroyed. The first call starts the watcher, or throws std::system_error.
    static KsIoQuarantine& instance();

    KsIoAdmission::Result admit(const CameraAddress& camera);
    void release(const CameraAddress& camera);
    void quarantine(KsIoRequest stuck);

private:
    KsIoQuarantine();

    [[noreturn]] void watchQuarantinedIo();
    std::list<KsIoRequest> takeCompleted();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::list<KsIoRequest> m_quarantined;
    /// By camera id and instance id.
    std::set<std::pair<std::string, unsigned long long>> m_outstanding;
};

} // namespace rerovo_vuz
