#include "platform/linux/h264_messages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace rerovo_vuz::platform {
namespace {

/// A message of a kept type, and how long a genuine one can be.
struct KeptType {
    std::uint32_t type;
    std::size_t mostBytes;
};

constexpr std::uint32_t kUserData = 5;
/// The decoder reads the timing of its buffer and of each picture, where pictures are whole again after a start
/// without an instantaneous refresh, film grain (which it describes beside the picture), and the name of x264 that
/// the encoder writes as its own user data. The lengths hold the most that a genuine message of each needs: the
/// buffer's timing for 32 schedules of both kinds, the decoder's own limit on a picture's timing, the encoder's name
/// with all its options, and grain in 256 intervals of each component.
constexpr std::array<KeptType, 5> kKept{{
    {0, 1'024}, // buffering_period
    {1, 64},    // pic_timing
    {kUserData, 4'096},
    {6, 16},      // recovery_point
    {19, 32'768}, // film_grain_characteristics
}};

static_assert(kKept.size() == H264MessageFilter::kKeptTypeCount);

/// The user data that the decoder reads: behind its 16-byte identifier, the name that x264 gives itself.
constexpr std::size_t kIdentifierBytes = 16;
constexpr std::string_view kEncoderName = "x264";

/// A genuine packet carries a few messages; those past these many are left out unread.
constexpr int kMostMessagesRead = 64;

constexpr std::uint8_t kLastOfAValue = 0xFF;
constexpr std::uint8_t kEscape = 3;
constexpr std::uint8_t kStopByte = 0x80;

/// Reads a unit's payload, without its escapes, up to the byte that holds its stop bit, as the decoder does.
class PayloadReader {
public:
    explicit PayloadReader(H264Bytes unit)
        : m_unit(unit)
        , m_end(unit.size())
    {
        while (m_end > 1 && unit[m_end - 1] == 0)
            --m_end;
        m_end = m_end > 1 ? m_end - 1 : 1;
    }

    std::optional<std::uint8_t> next()
    {
        if (m_zeros >= 2 && m_at < m_end && m_unit[m_at] == kEscape) {
            ++m_at;
            m_zeros = 0;
        }
        if (m_at >= m_end)
            return std::nullopt;
        const std::uint8_t byte = m_unit[m_at++];
        m_zeros = byte == 0 ? m_zeros + 1 : 0;
        return byte;
    }

    /// Passes over `count` bytes of the payload; false when it ends before.
    bool skip(std::size_t count)
    {
        while (count > 0) {
            // Where no zero comes, no escape does either, and the bytes are what they are.
            if (m_zeros == 0 && m_at < m_end) {
                const std::size_t run = std::min(count, m_end - m_at);
                const void* zero = std::memchr(&m_unit[m_at], 0, run);
                const std::size_t plain =
                    zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - &m_unit[m_at]) : run;
                m_at += plain;
                count -= plain;
                if (count == 0)
                    break;
            }
            // Among zeros, a byte at a time, leaving out each escape.
            for (; count > 0 && m_at < m_end && (m_zeros != 0 || m_unit[m_at] == 0); ++m_at) {
                const std::uint8_t byte = m_unit[m_at];
                if (m_zeros >= 2 && byte == kEscape) {
                    m_zeros = 0;
                    continue;
                }
                m_zeros = byte == 0 ? m_zeros + 1 : 0;
                --count;
            }
            if (count > 0 && m_at >= m_end)
                return false;
        }
        return true;
    }

    /// A value of a message's header: bytes of 255 added up to the first that is not.
    std::optional<std::uint32_t> nextValue()
    {
        std::uint32_t value = 0;
        for (std::optional<std::uint8_t> byte = next(); byte; byte = next()) {
            value += *byte;
            if (*byte != kLastOfAValue)
                return value;
        }
        return std::nullopt;
    }

    /// Whether a message may follow: the decoder stops where fewer than three bytes are left, or two zeros.
    bool messageFollows() const
    {
        PayloadReader ahead = *this;
        const auto first = ahead.next();
        const auto second = ahead.next();
        return first && second && ahead.next() && (*first != 0 || *second != 0);
    }

private:
    H264Bytes m_unit;
    std::size_t m_end;
    std::size_t m_at = 1;
    int m_zeros = 0;
};

/// Writes a unit's payload with the escapes that keep a start code out of it.
class PayloadWriter {
public:
    explicit PayloadWriter(std::uint8_t header)
        : m_unit{header}
    {
    }

    void put(std::uint8_t byte)
    {
        if (m_zeros >= 2 && byte <= kEscape) {
            m_unit.push_back(kEscape);
            m_zeros = 0;
        }
        m_unit.push_back(byte);
        m_zeros = byte == 0 ? m_zeros + 1 : 0;
    }

    void putValue(std::uint32_t value)
    {
        for (; value >= kLastOfAValue; value -= kLastOfAValue)
            put(kLastOfAValue);
        put(static_cast<std::uint8_t>(value));
    }

    std::vector<std::uint8_t> finished()
    {
        m_unit.push_back(kStopByte);
        return std::move(m_unit);
    }

private:
    std::vector<std::uint8_t> m_unit;
    int m_zeros = 0;
};

bool readByTheDecoder(std::uint32_t type, const std::vector<std::uint8_t>& payload)
{
    return type != kUserData
        || (payload.size() >= kIdentifierBytes + kEncoderName.size()
            && std::memcmp(payload.data() + kIdentifierBytes, kEncoderName.data(), kEncoderName.size()) == 0);
}

} // namespace

void H264MessageFilter::startPacket()
{
    m_kept.reset();
    m_read = 0;
}

std::optional<std::vector<std::uint8_t>> H264MessageFilter::filter(H264Bytes unit)
{
    PayloadReader reader(unit);
    PayloadWriter writer(unit[0]);
    bool whole = true;
    bool anyKept = false;
    std::vector<std::uint8_t> payload;
    while (reader.messageFollows()) {
        if (++m_read > kMostMessagesRead) {
            whole = false;
            break;
        }
        const std::optional<std::uint32_t> type = reader.nextValue();
        const std::optional<std::uint32_t> size = type ? reader.nextValue() : std::nullopt;
        if (!size) {
            whole = false;
            break;
        }
        const auto* kept = std::ranges::find(kKept, *type, &KeptType::type);
        const auto index = static_cast<std::size_t>(kept - kKept.begin());
        const bool wanted = kept != kKept.end() && !m_kept.test(index) && *size <= kept->mostBytes;
        payload.clear();
        bool complete = wanted || reader.skip(*size);
        for (std::uint32_t at = 0; wanted && at < *size && complete; ++at) {
            const std::optional<std::uint8_t> byte = reader.next();
            complete = byte.has_value();
            if (byte)
                payload.push_back(*byte);
        }
        // The decoder stops at a message that runs past the end of its unit.
        if (!complete) {
            whole = false;
            break;
        }
        if (!wanted || !readByTheDecoder(*type, payload)) {
            whole = false;
            continue;
        }
        m_kept.set(index);
        anyKept = true;
        writer.putValue(*type);
        writer.putValue(*size);
        for (const std::uint8_t byte : payload)
            writer.put(byte);
    }
    if (whole)
        return std::nullopt;
    return anyKept ? writer.finished() : std::vector<std::uint8_t>{};
}

} // namespace rerovo_vuz::platform
