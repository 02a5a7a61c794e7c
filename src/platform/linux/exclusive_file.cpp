#include "platform/linux/exclusive_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

constexpr bool createsExclusively(int flags)
{
    return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
}

} // namespace

ExclusiveFile::~ExclusiveFile()
{
    release();
}

void ExclusiveFile::release()
{
    // Closing is not enough: a child that the host has forked shares the lock.
    if (m_file)
        ::flock(m_file.get(), LOCK_UN);
    m_file = FileDescriptor();
}

Status ExclusiveFile::open(const std::string& path, int flags)
{
    m_file = FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!m_file) {
        const int error = errno;
        // A name that is merely taken can be given up for another; a writer's file must be left to its writer.
        if (error == EEXIST && ExclusiveFile().open(path, O_RDONLY | O_NONBLOCK) == status::kSharingViolation)
            return status::kSharingViolation;
        return statusForPath(error, path);
    }

    // A file system without locks is no reason to refuse a recording.
    const bool heldElsewhere = ::flock(m_file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!heldElsewhere && isStillNamed(m_file.get(), path))
        return status::kOk;

    // A file that we have just created has no writer yet: whoever holds its lock is only looking. So it is ours to
    // remove, unless its name has gone to another file meanwhile. An SMB share removes no file that is open, so it is
    // closed first, and removed while its name reads as it did.
    const std::optional<FileIdentity> created =
        createsExclusively(flags) && isStillNamed(m_file.get(), path) ? identityOfName(path) : std::nullopt;
    release();
    if (created && identityOfName(path) == created)
        ::unlink(path.c_str());
    return status::kSharingViolation;
}

std::optional<FileIdentity> ExclusiveFile::identity() const
{
    struct stat facts{};
    if (!m_file || ::fstat(m_file.get(), &facts) != 0)
        return std::nullopt;
    return FileIdentity{facts.st_dev, facts.st_ino};
}

std::optional<FileIdentity> identityOfName(const std::string& path)
{
    struct stat facts{};
    if (::lstat(path.c_str(), &facts) != 0)
        return std::nullopt;
    return FileIdentity{facts.st_dev, facts.st_ino};
}

bool isStillNamed(int descriptor, const std::string& path)
{
    struct stat opened{};
    struct stat named{};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

Status statusForPath(int error, const std::string& path)
{
    if (error == ENOENT && ::access(folderOf(path).c_str(), F_OK) != 0)
        return status::kPathNotFound;
    return error == EISDIR ? status::kAccessDenied : statusFromErrno(error);
}

std::string folderOf(const std::string& path)
{
    const auto separator = path.rfind('/');
    return separator == std::string::npos ? "." : path.substr(0, separator + 1);
}

} // namespace rerovo_vuz::platform
