#include "base/immortal.h"
#include "base/logging.h"
#include "platform/files.h"
#include "platform/linux/exclusive_file.h"
#include "platform/linux/posix_rename.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace rerovo_vuz::platform {

NamePlaceholder::~NamePlaceholder()
{
    if (m_replaced || !closeKnowingName() || identityOfName(m_name) != m_named)
        return;
    // An empty file at the final name would read as a take that holds nothing.
    if (::unlink(m_name.c_str()) != 0 && errno != ENOENT) {
        logFormat(LogLevel::Warning, "%s, an empty file that held the name for a renaming, could not be removed: %s",
                  m_name.c_str(), hresultToString(statusFromErrno(errno)).c_str());
    }
}

Status NamePlaceholder::take(const std::string& to)
{
    m_name = to;
    m_file = FileDescriptor(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return m_file ? status::kOk : statusForPath(errno, to);
}

bool NamePlaceholder::closeKnowingName()
{
    if (m_file && isStillNamed(m_file.get(), m_name))
        m_named = identityOfName(m_name);
    m_file = FileDescriptor();
    return m_named.has_value();
}

Status NamePlaceholder::renameOnto(const std::string& from)
{
    // Someone who removed our placeholder may have put a file of theirs there, which the renaming would replace.
    if (!closeKnowingName() || identityOfName(m_name) != m_named)
        return status::kAlreadyExists;
    if (::rename(from.c_str(), m_name.c_str()) != 0)
        return statusForPath(errno, m_name);
    m_replaced = true;
    return status::kOk;
}

namespace {

/// Takes the old name of a file that a link has given a new one. Some network file systems number each name on its
/// own, so two names of one file can read as two files: the new name cannot vouch for the old one, but the old name
/// can be held against itself, as it was just before the link.
void unlinkIfStillNaming(const std::string& from, const std::string& to, const std::optional<FileIdentity>& linked)
{
    const std::optional<FileIdentity> named = identityOfName(from);
    if (linked && named == linked) {
        ::unlink(from.c_str());
    } else if (named || errno != ENOENT) {
        logFormat(LogLevel::Warning, "%s is kept beside %s: it may name another file than the one that was linked",
                  from.c_str(), to.c_str());
    }
}

/// Whether a failed link says that the folder has none: memory cards behind FUSE, the shared folders of a virtual
/// machine and SMB shares refuse it as such. A WebDAV mount answers EIO, which from any other call is the medium
/// failing; here it comes after a renaming that did not know the flag, where a link is only tried.
bool hasNoLinks(int linkError)
{
    return linkError == EPERM || linkError == ENOTSUP || linkError == ENOSYS || linkError == EIO;
}

Status renameExclusively(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return status::kOk;
    if (errno != EINVAL && errno != ENOSYS)
        return statusForPath(errno, to);

    // Network file systems do not know the flag, but a link refuses an existing name just as well.
    const std::optional<FileIdentity> linked = identityOfName(from);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
        unlinkIfStillNaming(from, to, linked);
        return status::kOk;
    }
    if (!hasNoLinks(errno))
        return statusForPath(errno, to);
    NamePlaceholder placeholder;
    const Status taken = placeholder.take(to);
    return taken.failed() ? taken : placeholder.renameOnto(from);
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
        // What cannot be opened, such as a link, is not a writer's file; unlink has the last word on it. The look is
        // closed first, since an SMB share removes no file that is open; and no writer can take the file meanwhile,
        // as each creates its own.
        if (ExclusiveFile().open(path, O_RDONLY | O_NONBLOCK) == status::kSharingViolation)
            return status::kSharingViolation;
        return ::unlink(path.c_str()) == 0 ? status::kOk : statusForPath(errno, path);
    }

    Status renameWithoutReplacing(const std::string& from, const std::string& to) override
    {
        if (const Status renamed = renameExclusively(from, to); renamed.failed())
            return renamed;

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
