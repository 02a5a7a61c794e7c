#pragma once

#include "platform/files.h"
#include "platform/linux/posix.h"

#include <optional>
#include <string>

namespace rerovo_vuz::platform {

/// An open file with its advisory lock.
///
/// POSIX lets anyone unlink a file that is being written. Two recordings given the same path would then destroy each
/// other's data, so a writer holds this lock and whoever deletes takes it first.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    /// `flags` are those of open(2). status::kSharingViolation when someone else has the file, or got there first;
    /// status::kAlreadyExists when an exclusive creation finds a file that nobody holds. A file that this call
    /// created but cannot hold is removed again, as long as its name still names it.
    Status open(const std::string& path, int flags);

    /// -1 when open() failed.
    int descriptor() const { return m_file.get(); }
    /// Of the file that is open, whatever names it has by now. Empty when the system cannot tell.
    std::optional<FileIdentity> identity() const;

private:
    void release();

    FileDescriptor m_file;
};

/// Of what has this name itself, not of what a link points at. Empty when there is nothing of that name.
std::optional<FileIdentity> identityOfName(const std::string& path);

/// Whether `path` still names the file that `descriptor` has open, and not another that has taken its name.
bool isStillNamed(int descriptor, const std::string& path);

/// statusFromErrno for a call that was given `path`: tells a missing folder from a missing file.
Status statusForPath(int error, const std::string& path);

/// The folder that holds `path`.
std::string folderOf(const std::string& path);

} // namespace rerovo_vuz::platform
