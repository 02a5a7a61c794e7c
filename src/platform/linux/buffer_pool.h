#pragma once

#include "platform/media_buffer.h"

#include <memory>

struct AVBufferPool;
struct AVBufferRef;

namespace rerovo_vuz::platform {

/// Goes back to its pool when the last holder lets go, and may outlive the pool.
class PooledBuffer final : public MediaBuffer {
public:
    PooledBuffer(AVBufferPool* pool, std::size_t size);
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    ~PooledBuffer() override;

    /// Aligned, and followed by the spare bytes that FFmpeg's vector code may touch.
    std::span<std::uint8_t> bytes() const;

    Status lock(std::span<const std::uint8_t>& locked) override;
    void unlock() override {}

private:
    AVBufferRef* m_memory;
    std::size_t m_size;
};

/// Reuses frame memory, so that streaming neither grows nor faults in fresh pages. One thread at a time.
class BufferPool {
public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;
    ~BufferPool();

    /// These throw std::bad_alloc.
    std::shared_ptr<PooledBuffer> take(std::size_t size);
    std::shared_ptr<PooledBuffer> copy(std::span<const std::uint8_t> bytes);

private:
    AVBufferPool* m_pool = nullptr;
    std::size_t m_capacity = 0;
};

} // namespace rerovo_vuz::platform
