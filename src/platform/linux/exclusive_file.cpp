#include "platform/linux/exclusive_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

bool isStillNamed(int descriptor, const std::string& path)
{
    struct stat opened{};
    struct stat named{};
    return ::fstat(descriptor, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

} // namespace

ExclusiveFile::~ExclusiveFile()
{
    // Closing is not enough: a child that the host has forked shares the lock.
    if (m_file)
        ::flock(m_file.get(), LOCK_UN);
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
    return heldElsewhere || !isStillNamed(m_file.get(), path) ? status::kSharingViolation : status::kOk;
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
