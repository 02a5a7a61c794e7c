/*
 * Hands out padded buffers from an FFmpeg pool, which take() replaces once a request outgrows it.
 * Each buffer holds a reference of its own, so memory of a pool that was given up is freed only
 * when its last buffer goes.
 */
#include "platform/linux/buffer_pool.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

#include <algorithm>
#include <bit>
#include <new>

namespace rerovo_vuz::platform {

PooledBuffer::PooledBuffer(AVBufferPool* pool, std::size_t size)
    : m_memory(pool ? av_buffer_pool_get(pool) : nullptr)
    , m_size(size)
{
    if (!m_memory)
        throw std::bad_alloc();
    // Reused memory still holds an earlier packet, so the padding is cleared anew behind each
    // size.
    std::fill_n(m_memory->data + size, AV_INPUT_BUFFER_PADDING_SIZE, 0);
}

PooledBuffer::~PooledBuffer()
{
    av_buffer_unref(&m_memory);
}

std::span<std::uint8_t> PooledBuffer::bytes() const
{
    return {m_memory->data, m_size};
}

Status PooledBuffer::lock(std::span<const std::uint8_t>& locked)
{
    locked = bytes();
    return status::kOk;
}

BufferPool::~BufferPool()
{
    av_buffer_pool_uninit(&m_pool);
}

std::shared_ptr<PooledBuffer> BufferPool::take(std::size_t size)
{
    // With 64 bytes of padding, 1,000 bytes need 1,064 and get a pool of 2,048.
    if (const std::size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE; !m_pool || needed > m_capacity) {
        // Compressed packets vary in size, so leave room rather than start over whenever one is a little larger.
        m_capacity = std::bit_ceil(needed);
        av_buffer_pool_uninit(&m_pool);
        // If this fails, the null pool makes PooledBuffer throw, and the next take() tries again.
        m_pool = av_buffer_pool_init(m_capacity, nullptr);
    }
    return std::make_shared<PooledBuffer>(m_pool, size);
}

std::shared_ptr<PooledBuffer> BufferPool::copy(std::span<const std::uint8_t> bytes)
{
    auto buffer = take(bytes.size());
    std::ranges::copy(bytes, buffer->bytes().begin());
    return buffer;
}

} // namespace rerovo_vuz::platform
