#include "base/immortal.h"
#include "platform/files.h"
#include "platform/linux/exclusive_file.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

// Both return 0, or -1 with errno set.

/// Takes the name with an empty file, so that what the renaming replaces is our own.
int renameOverPlaceholder(const char* from, const char* to)
{
    if (!FileDescriptor(::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)))
        return -1;
    if (::rename(from, to) == 0)
        return 0;
    const int error = errno;
    ::unlink(to);
    errno = error;
    return -1;
}

int renameExclusively(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;

    // Network file systems do not know the flag, but a link refuses an existing name just as well.
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
        ::unlink(from);
        return 0;
    }
    // Some have no links either: memory cards behind FUSE, and the shared folders of a virtual machine.
    return errno == EPERM || errno == ENOTSUP || errno == ENOSYS ? renameOverPlaceholder(from, to) : -1;
}

class PosixFiles final : public Files {
public:
    Status stat(const std::string& path, std::uint64_t& size) override
    {
        struct stat facts{};
        if (::lstat(path.c_str(), &facts) != 0)
            return statusForPath(errno, path);
        size = facts.st_size;
        return status::kOk;
    }

    Status identify(const std::string& path, FileIdentity& identity) override
    {
        struct stat facts{};
        if (::lstat(path.c_str(), &facts) != 0)
            return statusForPath(errno, path);
        identity = {facts.st_dev, facts.st_ino};
        return status::kOk;
    }

    Status remove(const std::string& path) override
    {
        // What cannot be opened, such as a link, is not a writer's file; unlink has the last word on it.
        ExclusiveFile file;
        if (file.open(path, O_RDONLY | O_NONBLOCK) == status::kSharingViolation)
            return status::kSharingViolation;
        return ::unlink(path.c_str()) == 0 ? status::kOk : statusForPath(errno, path);
    }

    Status renameWithoutReplacing(const std::string& from, const std::string& to) override
    {
        if (renameExclusively(from.c_str(), to.c_str()) != 0)
            return statusForPath(errno, to);

        // The file has its name by now, so a folder that cannot be synchronised is not a failure.
        if (const FileDescriptor folder{::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)})
            ::fsync(folder.get());
        return status::kOk;
    }

    Status readRegularFile(const std::string& path, std::uint64_t largestBytes, std::string& content) override
    {
        content.clear();
        FileDescriptor file;
        std::uint64_t size = 0;
        if (const Status opened = openRegularFile(path, file, size); opened.failed())
            return opened;
        if (size > largestBytes)
            return status::kFileTooLarge;

        content.resize(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t got = ::read(file.get(), content.data() + done, content.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                content.clear();
                return statusForPath(errno, path);
            }
            if (got == 0)
                break; // It has shrunk since: what is there is all there is.
            done += static_cast<std::size_t>(got);
        }
        content.resize(done);
        return status::kOk;
    }

    Status checkRegularFile(const std::string& path) override
    {
        FileDescriptor file;
        std::uint64_t size = 0;
        return openRegularFile(path, file, size);
    }

private:
    static Status openRegularFile(const std::string& path, FileDescriptor& file, std::uint64_t& size)
    {
        // Opening a pipe to read would wait for a writer; without blocking it returns, and the check below refuses it.
        file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat facts{};
        if (!file || ::fstat(file.get(), &facts) != 0)
            return statusForPath(errno, path);
        if (!S_ISREG(facts.st_mode))
            return status::kFileInvalid;
        size = static_cast<std::uint64_t>(facts.st_size);
        return status::kOk;
    }
};

} // namespace

Port<Files>& files()
{
    static Immortal<Port<Files>> port(std::make_shared<PosixFiles>());
    return *port;
}

} // namespace rerovo_vuz::platform
