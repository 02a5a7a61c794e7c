#pragma once

#include <cstdint>
#include <span>

namespace rerovo_vuz::platform {

/// Reads the payload of a NAL unit, most significant bit first.
///
/// A read past the end, or a value out of range, marks the reader as failed and gives 0, as does every read after it.
/// So a parser reads straight through, with bounded loops, and asks once at the end.
class H264BitReader {
public:
    explicit H264BitReader(std::span<const std::uint8_t> rbsp)
        : m_rbsp(rbsp)
    {
    }

    bool failed() const { return m_failed; }
    /// In bits from the start.
    std::size_t position() const { return m_position; }
    void require(bool condition) { m_failed = m_failed || !condition; }

    bool readFlag()
    {
        require(m_position / 8 < m_rbsp.size());
        if (m_failed)
            return false;
        const bool bit = (m_rbsp[m_position / 8] >> (7 - m_position % 8)) & 1;
        ++m_position;
        return bit;
    }

    /// At most 32.
    std::uint32_t readBits(int count)
    {
        std::uint32_t value = 0;
        while (count-- > 0)
            value = value << 1 | (readFlag() ? 1 : 0);
        return m_failed ? 0 : value;
    }

    /// An unsigned Exp-Golomb number.
    std::uint32_t readUe(std::uint32_t largest = UINT32_MAX)
    {
        constexpr int kMostLeadingZeros = 30;
        int zeros = 0;
        while (!readFlag() && !m_failed)
            require(++zeros <= kMostLeadingZeros);
        const std::uint32_t value = (1U << zeros) - 1 + readBits(zeros);
        require(value <= largest);
        return m_failed ? 0 : value;
    }

    /// A signed Exp-Golomb number.
    std::int32_t readSe()
    {
        const auto code = static_cast<std::int32_t>(readUe());
        return code % 2 == 1 ? (code + 1) / 2 : -(code / 2);
    }

    void skipExpGolomb(std::uint32_t count)
    {
        while (count-- > 0)
            readUe();
    }

    /// Whether all went well, and only the stop bit and the padding of its byte are left.
    bool hasRbspTrailingBits() const
    {
        const unsigned stopBit = 0x80U >> m_position % 8;
        return !m_failed && m_position / 8 + 1 == m_rbsp.size() && (m_rbsp.back() & (2 * stopBit - 1)) == stopBit;
    }

private:
    std::span<const std::uint8_t> m_rbsp;
    std::size_t m_position = 0;
    bool m_failed = false;
};

} // namespace rerovo_vuz::platform
