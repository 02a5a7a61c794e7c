/*
 * Reads the range and present value of the camera's standard controls through a device filter that
 * is bound once and then reused. Each read takes the camera transaction, the I/O permit and the
 * control mutex in that order, prepares the filter, and asks for interface, range and value under
 * one deadline. The filter belongs to the thread that bound it, so a call from another thread
 * rebuilds it. The stage in the result is set ahead of each step and so names the one that failed.
 */
#include "control/standard_controls.h"

#include "base/console.h"
#include "base/logging.h"
#include "control/transaction_lock.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace rerovo_vuz {
namespace {

using namespace platform::control;

constexpr auto kControlTimeout = 2000ms;
// Thirteen controls at two seconds each could take 26 seconds, so the whole listing has its own
// limit. It is looked at between controls only: one begun just before the end still has its own
// timeout.
constexpr auto kEnumerationBudget = 8000ms;
constexpr Status kApartmentMismatch{0x80010106};

/// By control id. White balance and focus have two ids each: the value and the automatic mode.
constexpr platform::ControlProperty kControlPropertyMap[] = {
    kBrightness,   kContrast,     kPowerLineFrequency,
    kHue,          kSaturation,   kSharpness,
    kWhiteBalance, kWhiteBalance, kFocus,
    kFocus,        kZoom,         kPan,
    kTilt,
};

const char* statusName(Status hr)
{
    if (hr.succeeded())
        return "ready";
    if (hr == status::kBusy)
        return "busy";
    if (hr == status::kTimeout)
        return "timeout";
    // Tells a control the camera does not have from a call that went wrong.
    return hr == status::kElementNotFound || hr == status::kNoInterface ? "unsupported" : "transport_error";
}

/// The thread stays in the apartment for good, since the bound device lives there.
Status ensureControlThreadComApartment()
{
    // One flag per thread, as an apartment is entered per thread. A failure leaves it false, so
    // the next call tries again.
    thread_local bool controlThreadComReady = false;
    if (controlThreadComReady)
        return status::kOk;

    const Status status = platform::threads()->enterApartment(platform::Apartment::SingleThreaded);
    controlThreadComReady = status.succeeded();
    if (status.failed()) {
        logFormat(LogLevel::Debug, "[CameraControl] %s on thread=%u hr=0x%08x",
                  status == kApartmentMismatch ? "COM apartment mismatch" : "CoInitializeEx failed",
                  platform::currentThreadId(), status.code());
    }
    return status;
}

} // namespace

StandardControls::StandardControls(CameraAddress camera)
    : m_camera(std::move(camera))
{
}

std::vector<CameraControl> StandardControls::enumerateStandardControls()
{
    // Started before the backend is prepared, so that time counts as well.
    const Deadline budget(kEnumerationBudget);
    if (ensureStandardControlBackend().failed()) {
        writeConsoleLine("警告: 无法初始化 DirectShow 过滤器，摄像头控制功能不可用");
        return {};
    }

    std::vector<CameraControl> controls;
    // The index is the control id handed out, so the order of the map is part of the interface.
    for (int id = 0; id < std::ssize(kControlPropertyMap); ++id) {
        if (budget.hasPassed()) {
            logFormat(LogLevel::Debug,
                      "[CameraControl] controls enumeration budget exceeded thread=%u elapsed=%lldms count=%zu name=%s",
                      platform::currentThreadId(), budget.elapsedMs(), controls.size(), m_camera.friendlyName.c_str());
            break;
        }
        // A range is enough to be listed, even if reading the value failed afterwards. A control
        // without one is left out, and the ids of the others do not shift.
        if (const auto range = runStandardControlTransaction(kControlPropertyMap[id], kControlTimeout).range)
            controls.push_back({id, *range});
    }
    return controls;
}

/// What a control call holds, given back in the reverse order of taking: the interface, the control mutex, the
/// permit, the transaction.
struct StandardControls::Holdings {
    // Fields are destroyed from the last to the first, so their order here is what sets the order
    // of release.
    std::optional<CameraUvcTransactionLock> transaction;
    std::optional<UvcIoPermit> permit;
    std::unique_lock<std::mutex> controlLock;
    std::unique_ptr<platform::ControlInterface> controls;
};

StandardControlResult StandardControls::runStandardControlTransaction(platform::ControlProperty property,
                                                                      std::chrono::milliseconds timeout)
{
    const Deadline deadline(timeout);
    StandardControlResult result;
    // Owned here and not in read(), or everything would be given back before finish() runs.
    Holdings held;
    result.hr = read(property, deadline, result, held);
    // Still holding the camera, so that the line and the verdict on lateness belong to the call itself and not to
    // whoever takes the camera next.
    finish(property, deadline, result);
    return result;
}

void StandardControls::finish(platform::ControlProperty property, const Deadline& deadline,
                              StandardControlResult& result) const
{
    // A success that came too late turns into a timeout, though range and value stay in the
    // result. A failure keeps its own status and stage, however late it is.
    if (result.hr.succeeded() && deadline.hasPassed()) {
        result.hr = status::kTimeout;
        result.stage = "deadline";
    }
    result.status = statusName(result.hr);
    result.elapsedMs = deadline.elapsedMs();

    logFormat(LogLevel::Debug,
              "[StandardControl] camera_id=%s property=%d status=%s stage=%s hr=0x%08x elapsed_ms=%lld",
              m_camera.cameraId.c_str(), property.id, result.status.c_str(), result.stage.c_str(), result.hr.code(),
              result.elapsedMs);
}

Status StandardControls::read(platform::ControlProperty property, const Deadline& deadline,
                              StandardControlResult& result, Holdings& held)
{
    result.stage = "transaction";
    try {
        held.transaction.emplace(m_camera.cameraId, deadline.remaining(), "standard_control");
    } catch (const std::exception&) {
        // The exception carries no status, so the clock decides: out of time is a timeout,
        // anything else counts as busy.
        return deadline.hasPassed() ? status::kTimeout : status::kBusy;
    }

    result.stage = "io_admission";
    if (const Status status = held.permit.emplace(m_camera.cameraId, deadline.remaining()).status(); status.failed())
        return status;

    result.stage = "backend";
    held.controlLock = std::unique_lock(m_controlMutex);
    // Relies on the control mutex just taken, which guards the filter and its thread id.
    if (const Status status = prepareControlBackend(); status.failed())
        return status;
    return readBound(property, deadline, result, held.controls);
}

Status StandardControls::readBound(platform::ControlProperty property, const Deadline& deadline,
                                   StandardControlResult& result, std::unique_ptr<platform::ControlInterface>& controls)
{
    result.stage = "interface";
    if (const Status status = m_controlFilter->queryInterface(property.group, controls); status.failed())
        return status;

    result.stage = "range";
    platform::ControlRange range;
    // The deadline is looked at before the call, since it cannot cut short one that is already
    // running.
    if (const Status status = deadline.hasPassed() ? status::kTimeout : controls->range(property.id, range);
        status.failed())
        return status;
    // Stored before the value is asked for, so that a failed get still leaves the range to the
    // caller.
    result.range = range;

    result.stage = "get";
    platform::ControlValue value;
    if (const Status status = deadline.hasPassed() ? status::kTimeout : controls->get(property.id, value);
        status.failed())
        return status;
    result.value = value;

    result.stage.clear();
    return status::kOk;
}

// Never waits for a control call under way: it then leaves the backend alone and returns false.
// True also when there was nothing to release.
bool StandardControls::resetControlBackendIfIdle()
{
    const std::unique_lock lock(m_controlMutex, std::try_to_lock);
    if (lock) {
        releaseControlBackend();
    } else {
        logThrottled("win.camera_control.reset_busy", 2000, LogLevel::Warning,
                     "[CameraControl] skip backend reset because control call is still busy camera_id=%s",
                     m_camera.cameraId.c_str());
    }
    return lock.owns_lock();
}

Status StandardControls::ensureStandardControlBackend()
{
    try {
        // Same order of taking as in read(), so the two cannot block each other. All of it is
        // given back on return, and each later transaction takes the camera anew.
        const CameraUvcTransactionLock transaction(m_camera.cameraId, kLongestLockWait, "standard_backend");
        const UvcIoPermit permit(m_camera.cameraId, kLongestLockWait);
        if (permit.status().failed())
            return permit.status();
        const std::lock_guard lock(m_controlMutex);
        return prepareControlBackend();
    } catch (const std::exception&) {
        return status::kBusy;
    }
}

// Call with m_controlMutex held. On success the filter is bound, belongs to the current thread,
// and the device was found a moment ago.
Status StandardControls::prepareControlBackend()
{
    const std::uint32_t thread = platform::currentThreadId();
    const char* name = m_camera.friendlyName.c_str();
    if (m_controlFilter && m_controlBackendThreadId != thread) {
        logFormat(LogLevel::Debug, "[CameraControl] thread changed, rebuilding backend old=%u new=%u",
                  m_controlBackendThreadId, thread);
        releaseControlBackend();
    }
    if (const Status status = ensureControlThreadComApartment(); status.failed())
        return status;

    // Also when it is bound: a call into a device that has gone can hang.
    std::unique_ptr<platform::ControlDevice> device;
    if (findDeviceMoniker(device).failed()) {
        logFormat(LogLevel::Debug, "[CameraControl] device is not present before control call thread=%u name=%s",
                  thread, name);
        // Drops the filter of a device that has gone, so that the next call after its return binds
        // a new one.
        releaseControlBackend();
        return status::kDeviceNotConnected;
    }
    if (m_controlFilter)
        return status::kOk;

    if (const Status status = findDeviceMoniker(device); status.failed()) {
        logFormat(LogLevel::Debug, "[CameraControl] failed to find device moniker thread=%u hr=0x%08x name=%s", thread,
                  status.code(), name);
        return status;
    }
    if (const Status status = device->bind(m_controlFilter); status.failed()) {
        logFormat(LogLevel::Debug, "[CameraControl] BindToObject failed thread=%u hr=0x%08x name=%s", thread,
                  status.code(), name);
        return status;
    }
    // Recorded only after a successful bind, so the id and the filter belong together.
    m_controlBackendThreadId = thread;
    return status::kOk;
}

// Call with m_controlMutex held. Harmless when nothing is bound.
void StandardControls::releaseControlBackend()
{
    m_controlFilter.reset();
    m_controlBackendThreadId = 0;
}

Status StandardControls::findDeviceMoniker(std::unique_ptr<platform::ControlDevice>& device) const
{
    // An empty id fails here without a search, which prepareControlBackend() reports as a device
    // that is not connected.
    return m_camera.cameraId.empty() ? status::kFail
                                     : platform::cameraControls()->findDevice(m_camera.cameraId, device);
}

} // namespace rerovo_vuz
