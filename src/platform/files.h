#pragma once

#include "base/status.h"
#include "platform/port.h"

#include <cstdint>
#include <string>

namespace rerovo_vuz::platform {

/// Tells one file from another, whatever names they have had.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;

    constexpr bool operator==(const FileIdentity&) const = default;
};

/// The file operations whose exact failures matter. Paths are UTF-8. Any thread.
class Files {
public:
    virtual ~Files() = default;

    /// Succeeds for anything that has this name, be it a folder or a broken link.
    virtual Status stat(const std::string& path, std::uint64_t& size) = 0;
    /// Of what has this name itself, not of what a link points at.
    virtual Status identify(const std::string& path, FileIdentity& identity) = 0;
    /// status::kSharingViolation for a file that an Mp4Writer of any process holds.
    virtual Status remove(const std::string& path) = 0;
    /// Never replaces what is at `to`, and returns once the new name is on the disk.
    virtual Status renameWithoutReplacing(const std::string& from, const std::string& to) = 0;
    /// The whole of a regular file, or of one that a link names, when it holds at most `largestBytes`. Anything else
    /// is refused without waiting for it, since a pipe or a device could keep its reader for ever:
    /// status::kFileInvalid for what is not a regular file, status::kFileTooLarge for a file over the limit.
    virtual Status readRegularFile(const std::string& path, std::uint64_t largestBytes, std::string& content) = 0;
    /// Whether that file could be read, found out the same way but reading nothing.
    virtual Status checkRegularFile(const std::string& path) = 0;
};

Port<Files>& files();

constexpr bool isNotFound(Status status)
{
    return status == status::kFileNotFound || status == status::kPathNotFound;
}

} // namespace rerovo_vuz::platform
