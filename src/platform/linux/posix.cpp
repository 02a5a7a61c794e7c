#include "platform/linux/posix.h"

#include <cerrno>
#include <unistd.h>

namespace rerovo_vuz::platform {

Status statusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return status::kFileNotFound;
    case ENOTDIR:
        return status::kPathNotFound;
    case ENAMETOOLONG:
        return status::kNameTooLong;
    case ELOOP:
        return status::kCannotResolveName;
    case EACCES:
    case EPERM:
        return status::kAccessDenied;
    case EROFS:
        return status::kWriteProtected;
    case EEXIST:
        return status::kAlreadyExists;
    case ENOSPC:
    case EDQUOT:
        return status::kDiskFull;
    // A file at the largest size that its file system allows, such as FAT32's 4 GB.
    case EFBIG:
        return status::kFileTooLarge;
    // The medium went away under the file: a FUSE file system whose daemon has died, or a card that was pulled. FUSE
    // aborts a write that is under way with the second.
    case ENOTCONN:
    case ECONNABORTED:
        return status::kDeviceNotConnected;
    // A file that takes its writes only in order, as a WebDAV mount without a cache of its own does.
    case ESPIPE:
        return status::kNotSeekable;
    case EBUSY:
        return status::kBusy;
    case ENODEV:
    case ENXIO:
        return status::kVideoDeviceInvalidated;
    case EIO:
        return status::kIoDevice;
    case ENOMEM:
        return status::kOutOfMemory;
    case EINVAL:
        return status::kInvalidArgument;
    case ENOTTY:
    case ENOTSUP:
        return status::kNotSupported;
    case ETIMEDOUT:
        return status::kTimeout;
    default:
        return status::kFail;
    }
}

Status FileDescriptor::close()
{
    // Linux releases the descriptor even when a signal interrupts the call.
    if (m_descriptor >= 0 && ::close(std::exchange(m_descriptor, -1)) != 0 && errno != EINTR)
        return statusFromErrno(errno);
    return status::kOk;
}

} // namespace rerovo_vuz::platform
