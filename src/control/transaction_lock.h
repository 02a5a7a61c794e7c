#pragma once

#include "base/clock.h"
#include "platform/named_locks.h"

#include <optional>

namespace rerovo_vuz {

inline constexpr auto kLongestLockWait = 250ms;

/// Keeps every other thread and process off a camera's control channel for a scope, so that a question and its
/// answer are never torn apart. A thread may nest them.
class CameraUvcTransactionLock {
public:
    /// Waits between 1 ms and kLongestLockWait, then throws std::runtime_error. `operation` is for the trace.
    CameraUvcTransactionLock(const std::string& cameraId, std::chrono::milliseconds timeout, std::string operation);
    CameraUvcTransactionLock(const CameraUvcTransactionLock&) = delete;
    CameraUvcTransactionLock& operator=(const CameraUvcTransactionLock&) = delete;
    ~CameraUvcTransactionLock();

    /// What every program that shares the lock has to call it.
    static std::string namedMutexName(const std::string& cameraId);

private:
    struct ModuleLock;

    static std::shared_ptr<ModuleLock> cameraTransactionMutexFor(const std::string& key);
    void trace(const char* action, const char* layer) const noexcept;

    const std::string m_key;
    const std::string m_operation;
    const Clock::TimePoint m_requestedAt = steadyClock().now();
    std::optional<Clock::TimePoint> m_acquiredAt;
    /// That of the thread's outermost transaction on this camera.
    unsigned long long m_rootRequestId = 0;
    // Taken in this order.
    const std::shared_ptr<ModuleLock> m_module;
    std::unique_lock<std::recursive_timed_mutex> m_lock;
    std::unique_ptr<platform::NamedLock> m_namedMutex;
};

/// The right of this process to have one low-level request with a device's driver. It may move to another thread,
/// and stays with a request that the driver does not give back.
class UvcIoPermit {
public:
    /// Never throws; see status().
    UvcIoPermit(const std::string& cameraId, std::chrono::milliseconds wait);
    UvcIoPermit(UvcIoPermit&&) noexcept = default;
    ~UvcIoPermit();

    /// status::kBusy when the wait ran out.
    Status status() const { return m_status; }

private:
    void logUvcIoPermitEvent(const char* event) const;

    bool m_quiet;
    Clock::TimePoint m_start = steadyClock().now();
    unsigned long long m_deviceKey;
    unsigned long long m_requestId = 0;
    std::unique_ptr<platform::NamedLock> m_semaphore;
    Status m_status;
};

} // namespace rerovo_vuz
