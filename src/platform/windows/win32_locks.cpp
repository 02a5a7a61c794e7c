#include "base/immortal.h"
#include "platform/named_locks.h"
#include "platform/windows/win32.h"

namespace rerovo_vuz::platform {
namespace {

class KernelLock final : public NamedLock {
public:
    using GiveBack = void (*)(HANDLE);

    KernelLock(Handle object, GiveBack giveBack)
        : m_object(std::move(object))
        , m_giveBack(giveBack)
    {
    }

    ~KernelLock() override
    {
        if (m_held)
            m_giveBack(m_object.get());
    }

    Status acquire(std::chrono::milliseconds timeout) override
    {
        const DWORD result = WaitForSingleObject(m_object.get(), toWaitTime(timeout));
        // An abandoned mutex is ours: its holder has died.
        m_held = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
        if (m_held)
            return status::kOk;
        return result == WAIT_TIMEOUT ? status::kBusy : lastError();
    }

private:
    const Handle m_object;
    const GiveBack m_giveBack;
    bool m_held = false;
};

Status adopt(Handle object, KernelLock::GiveBack giveBack, std::unique_ptr<NamedLock>& lock)
{
    if (!object)
        return lastError();
    lock = std::make_unique<KernelLock>(std::move(object), giveBack);
    return status::kOk;
}

class Win32Locks final : public NamedLocks {
public:
    Status openMutex(const std::string& name, std::unique_ptr<NamedLock>& lock) override
    {
        const auto giveBack = [](HANDLE mutex) { ReleaseMutex(mutex); };
        return adopt(Handle(CreateMutexW(nullptr, FALSE, utf8ToWide(name).c_str())), giveBack, lock);
    }

    Status openSemaphore(const std::string& name, std::unique_ptr<NamedLock>& lock) override
    {
        const auto giveBack = [](HANDLE semaphore) { ReleaseSemaphore(semaphore, 1, nullptr); };
        return adopt(Handle(CreateSemaphoreW(nullptr, 1, 1, utf8ToWide(name).c_str())), giveBack, lock);
    }
};

} // namespace

Port<NamedLocks>& namedLocks()
{
    static Immortal<Port<NamedLocks>> port(std::make_shared<Win32Locks>());
    return *port;
}

} // namespace rerovo_vuz::platform
