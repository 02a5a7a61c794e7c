#pragma once

#include "platform/linux/posix.h"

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
    /// status::kAlreadyExists when an exclusive creation finds a file that nobody holds.
    Status open(const std::string& path, int flags);

    int descriptor() const { return m_file.get(); }

private:
    FileDescriptor m_file;
};

/// statusFromErrno for a call that was given `path`: tells a missing folder from a missing file.
Status statusForPath(int error, const std::string& path);

/// The folder that holds `path`.
std::string folderOf(const std::string& path);

} // namespace rerovo_vuz::platform
