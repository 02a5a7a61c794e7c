#pragma once

#include <rerovo_vuz/base/status.h>

#include <cstdint>
#include <span>

namespace rerovo_vuz::platform {

/// The bytes of one captured sample, shared through std::shared_ptr. A holder may keep it for as long as it likes,
/// also after the device has closed. Any thread; locks may overlap.
class MediaBuffer {
public:
    virtual ~MediaBuffer() = default;

    /// Use BufferLock.
    virtual Status lock(std::span<const std::uint8_t>& bytes) = 0;
    virtual void unlock() = 0;
};

/// Makes a buffer's bytes readable for a scope.
class BufferLock {
public:
    explicit BufferLock(MediaBuffer& buffer)
        : m_buffer(buffer)
        , m_status(buffer.lock(m_bytes))
    {
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    ~BufferLock()
    {
        if (m_status.succeeded())
            m_buffer.unlock();
    }

    Status status() const { return m_status; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    MediaBuffer& m_buffer;
    std::span<const std::uint8_t> m_bytes;
    Status m_status;
};

} // namespace rerovo_vuz::platform
