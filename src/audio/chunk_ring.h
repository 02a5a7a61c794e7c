#pragma once

#include "audio/audio_timing.h"

#include <atomic>
#include <stdexcept>

namespace rerovo_vuz::recording {

/// Carries chunks of sound from one thread to one other, without a lock and without allocating.
/// A chunk takes a whole slot, however short it is.
class AudioChunkRing {
public:
    static constexpr std::uint32_t kFramesPerChunk = 4096;

    explicit AudioChunkRing(std::uint32_t channels)
        : m_floatsPerChunk(std::size_t{kFramesPerChunk} * channels)
    {
        if (channels != 1 && channels != 2)
            throw std::invalid_argument("unsupported_format");
        m_chunks.resize(m_pool.size() / m_floatsPerChunk);
    }

    /// Producer. Where the samples of the next chunk go; empty when the ring is full.
    std::span<float> nextSamples()
    {
        if (m_written - m_read >= m_chunks.size())
            return {};
        return std::span(m_pool).subspan(m_written % m_chunks.size() * m_floatsPerChunk, m_floatsPerChunk);
    }

    /// Producer. The chunk's samples lie within nextSamples().
    void push(const AudioBlock& chunk)
    {
        m_chunks[m_written % m_chunks.size()] = chunk;
        ++m_written;
    }

    /// Consumer. Null when the ring is empty.
    const AudioBlock* front() const { return m_read == m_written ? nullptr : &m_chunks[m_read % m_chunks.size()]; }
    void pop() { ++m_read; }

private:
    static constexpr std::size_t kPoolBytes = std::size_t{1024} * 1024;

    const std::size_t m_floatsPerChunk;
    std::vector<float> m_pool = std::vector<float>(kPoolBytes / sizeof(float));
    std::vector<AudioBlock> m_chunks;
    std::atomic<std::uint64_t> m_written = 0;
    std::atomic<std::uint64_t> m_read = 0;
};

} // namespace rerovo_vuz::recording
