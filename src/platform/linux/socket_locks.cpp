#include "base/immortal.h"
#include "platform/linux/posix.h"
#include "platform/named_locks.h"

#include <cstddef>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

// A lock is a socket bound to a name in the abstract namespace. The kernel gives a name to one socket at a time and
// frees it when that closes, so nothing is left behind after a crash, and no file's owner or rights come into it.

namespace rerovo_vuz::platform {
namespace {

using std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryInterval{1};

Status claimName(const std::string& name, std::chrono::milliseconds timeout, FileDescriptor& holder)
{
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return statusFromErrno(errno);

    sockaddr_un address{.sun_family = AF_UNIX};
    if (name.size() >= sizeof address.sun_path)
        return status::kInvalidArgument;
    name.copy(address.sun_path + 1, name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const auto deadline = steady_clock::now() + timeout;
    while (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EADDRINUSE)
            return statusFromErrno(errno);
        if (steady_clock::now() >= deadline)
            return status::kBusy;
        std::this_thread::sleep_for(kRetryInterval);
    }
    holder = std::move(socket);
    return status::kOk;
}

class Semaphore final : public NamedLock {
public:
    explicit Semaphore(std::string name)
        : m_name(std::move(name))
    {
    }

    Status acquire(std::chrono::milliseconds timeout) override { return claimName(m_name, timeout, m_socket); }

private:
    const std::string m_name;
    FileDescriptor m_socket;
};

/// The openings of one thread share a socket.
class Mutex final : public NamedLock {
public:
    explicit Mutex(std::string name)
        : m_name(std::move(name))
    {
    }

    Status acquire(std::chrono::milliseconds timeout) override
    {
        thread_local std::map<std::string, std::weak_ptr<FileDescriptor>> heldByThisThread;
        std::weak_ptr<FileDescriptor>& held = heldByThisThread[m_name];
        m_socket = held.lock();
        if (m_socket)
            return status::kOk;

        FileDescriptor socket;
        const Status status = claimName(m_name, timeout, socket);
        if (status.succeeded())
            held = m_socket = std::make_shared<FileDescriptor>(std::move(socket));
        return status;
    }

private:
    const std::string m_name;
    std::shared_ptr<FileDescriptor> m_socket;
};

class SocketLocks final : public NamedLocks {
public:
    Status openMutex(const std::string& name, std::unique_ptr<NamedLock>& lock) override
    {
        lock = std::make_unique<Mutex>(name);
        return status::kOk;
    }

    Status openSemaphore(const std::string& name, std::unique_ptr<NamedLock>& lock) override
    {
        lock = std::make_unique<Semaphore>(name);
        return status::kOk;
    }
};

} // namespace

Port<NamedLocks>& namedLocks()
{
    static Immortal<Port<NamedLocks>> port(std::make_shared<SocketLocks>());
    return *port;
}

} // namespace rerovo_vuz::platform
