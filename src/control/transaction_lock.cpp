/*
 * Keeps requests to a camera apart at two levels: whole transactions between threads and
 * processes, and single low-level requests inside one process. A transaction first takes a
 * recursive mutex that the library's threads find through a registry, then a named mutex that
 * other processes open under the same hashed name, and one deadline covers both waits. The
 * outermost transaction passes its number to those nested in it, so that the trace can group them.
 * The permit is separate: its semaphore name contains the process id, so it sets no limit between
 * processes.
 */
#include "control/transaction_lock.h"

#include "base/immortal.h"
#include "base/logging.h"
#include "control/deadline.h"
#include "control/diagnostics.h"
#include "platform/process.h"

#include <atomic>
#include <map>
#include <stdexcept>

namespace rerovo_vuz {
namespace {

// The standard 64-bit FNV-1a parameters. The product wraps modulo 2^64, which the hash relies on.
constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001B3;
/// "rerovo_v". Programs exclude each other only if they agree on this, so it must never change.
constexpr std::uint64_t kTransactionOffsetBasis = 0x7265726F766F5F76;

// Both are incremented before use, so numbers start at 1 and 0 is left to mean that none was
// given.
std::atomic<unsigned long long> transactionRootSequence = 0;
std::atomic<unsigned long long> uvcIoPermitSequence = 0;

unsigned long long fnv1a(const std::string& text, std::uint64_t hash)
{
    // The cast matters for bytes above 0x7F: where char is signed, 0xE9 would be widened to
    // 0xFFFFFFFFFFFFFFE9 and change the name.
    for (const char character : text)
        hash = (hash ^ static_cast<unsigned char>(character)) * kFnvPrime;
    return hash;
}

unsigned long long deviceKeyHash(std::string cameraId)
{
    // ASCII letters only, without the locale, so that spellings of an id that differ in case share
    // one permit.
    for (char& character : cameraId) {
        if (character >= 'A' && character <= 'Z')
            character += 'a' - 'A';
    }
    return fnv1a(cameraId, kFnvOffsetBasis);
}

std::string keyOf(const std::string& cameraId)
{
    return cameraId.empty() ? "default" : cameraId;
}

} // namespace

/// The first layer, among the threads of this library. Its holder alone touches the other members.
struct CameraUvcTransactionLock::ModuleLock {
    std::recursive_timed_mutex mutex;
    // Counts transactions that hold both layers, so a value above 0 seen under the mutex means
    // that this thread is nesting.
    int depth = 0;
    unsigned long long rootRequestId = 0;
};

CameraUvcTransactionLock::CameraUvcTransactionLock(const std::string& cameraId, std::chrono::milliseconds timeout,
                                                   std::string operation)
    : m_key(keyOf(cameraId))
    , m_operation(std::move(operation))
    , m_module(cameraTransactionMutexFor(m_key))
    , m_lock(m_module->mutex, std::defer_lock)
{
    const Deadline deadline(std::min(timeout, kLongestLockWait));
    // Must come before the look at the depth, which is the holder's alone; on failure the && below
    // stops short of it.
    const bool locked = m_lock.try_lock_for(deadline.remaining());
    // Ours only once both layers are held: a lock that fails was never part of a transaction, and its trace says 0.
    const unsigned long long rootRequestId =
        locked && m_module->depth > 0 ? m_module->rootRequestId : ++transactionRootSequence;
    if (!locked) {
        trace("timeout", "module");
        throw std::runtime_error("camera UVC transaction mutex timed out");
    }

    // A throw from here on skips the destructor, so the depth must still be unchanged; the
    // finished m_lock member frees the module mutex by itself.
    if (platform::namedLocks()->openMutex(namedMutexName(m_key), m_namedMutex).failed())
        throw std::runtime_error("create camera UVC transaction mutex failed");
    if (m_namedMutex->acquire(deadline.remaining()).failed()) {
        trace("timeout", "cross_extension");
        throw std::runtime_error("acquire camera UVC transaction mutex failed");
    }

    m_acquiredAt = steadyClock().now();
    m_rootRequestId = rootRequestId;
    m_module->rootRequestId = m_rootRequestId;
    ++m_module->depth;
    trace("acquired", "cross_extension");
}

CameraUvcTransactionLock::~CameraUvcTransactionLock()
{
    // The body runs with both layers held, as the depth requires. The members then go in reverse
    // order: named mutex, module lock, and last the object that owns that mutex.
    trace("released", "cross_extension");
    --m_module->depth;
}

std::string CameraUvcTransactionLock::namedMutexName(const std::string& cameraId)
{
    return formatText("Local\\CameraSdkUvcTransaction_%016llx", fnv1a(keyOf(cameraId), kTransactionOffsetBasis));
}

auto CameraUvcTransactionLock::cameraTransactionMutexFor(const std::string& key) -> std::shared_ptr<ModuleLock>
{
    static Immortal<Guarded<std::map<std::string, std::weak_ptr<ModuleLock>>>> registry;
    return registry->with([&](auto& locks) {
        // Weak entries let a lock die with its last transaction. Looking up and replacing happen
        // under one guard, so two threads cannot make two locks for a camera.
        std::shared_ptr<ModuleLock> lock = locks[key].lock();
        if (!lock)
            locks[key] = lock = std::make_shared<ModuleLock>();
        return lock;
    });
}

void CameraUvcTransactionLock::trace(const char* action, const char* layer) const noexcept
{
    if (QuietDiagnostics::onThisThread() || !privateProtocolDiagnosticsEnabled())
        return;

    const Clock::TimePoint now = steadyClock().now();
    // Without an acquisition, now stands in for it: a timeout shows its full wait and a hold of 0.
    // Requested at 0 ms, acquired at 30 and released at 100 gives wait 30, hold 70.
    const Clock::TimePoint acquiredAt = m_acquiredAt.value_or(now);
    privateProtocolDiagnosticsLog(
        formatText("[PrivateTransaction] camera_id=%s module=%p pid=%u tid=%u root_request=%llu operation=%s action=%s "
                   "lock_layer=%s wait_ms=%lld hold_ms=%lld",
                   m_key.c_str(), moduleIdentity(), platform::currentProcessId(), platform::currentThreadId(),
                   m_rootRequestId, m_operation.c_str(), action, layer, toMilliseconds(acquiredAt - m_requestedAt),
                   toMilliseconds(now - acquiredAt)));
}

UvcIoPermit::UvcIoPermit(const std::string& cameraId, std::chrono::milliseconds wait)
    : m_quiet(QuietDiagnostics::onThisThread())
    , m_deviceKey(deviceKeyHash(cameraId))
{
    const std::string name = formatText("Local\\CameraSdkUvcIo_%u_%016llx", platform::currentProcessId(), m_deviceKey);
    m_status = platform::namedLocks()->openSemaphore(name, m_semaphore);
    if (m_status.failed())
        return;

    m_requestId = ++uvcIoPermitSequence;
    logUvcIoPermitEvent("waiting");
    m_status = m_semaphore->acquire(wait);
    // From here on a non-null semaphore means that the permit is held.
    if (m_status.failed())
        m_semaphore.reset();
    logUvcIoPermitEvent(m_semaphore ? "acquired" : "denied");
}

UvcIoPermit::~UvcIoPermit()
{
    // Null in a moved-from permit as well, so the completion is logged once, by the last owner.
    if (m_semaphore)
        logUvcIoPermitEvent("completed");
}

void UvcIoPermit::logUvcIoPermitEvent(const char* event) const
{
    if (m_quiet)
        return;
    logFormat(LogLevel::Debug,
              "[UvcIoPermit] module=%p pid=%u device=%016llx request=%llu event=%s thread=%u elapsed_ms=%lld",
              moduleIdentity(), platform::currentProcessId(), m_deviceKey, m_requestId, event,
              platform::currentThreadId(), toMilliseconds(steadyClock().now() - m_start));
}

} // namespace rerovo_vuz
