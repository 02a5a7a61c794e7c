#pragma once

#include "base/status.h"

#include <utility>

namespace rerovo_vuz::platform {

/// The one place where errno values become the library's status codes.
Status statusFromErrno(int error);

/// Owns a file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor other) noexcept
    {
        std::swap(m_descriptor, other.m_descriptor);
        return *this;
    }
    ~FileDescriptor() { static_cast<void>(close()); }

    /// For writers: some file systems report a full disk only here.
    Status close();

    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }

private:
    int m_descriptor = -1;
};

} // namespace rerovo_vuz::platform
