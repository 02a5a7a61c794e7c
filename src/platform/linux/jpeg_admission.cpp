#include "platform/linux/jpeg_admission.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace rerovo_vuz::platform {
namespace {

/// A camera's picture has a dozen segments or so; a progressive one adds a table and a header for each scan, and a
/// picture from a phone may carry a few dozen of description. libjpeg keeps a list of nothing it skips, so each costs
/// it little, but a packet of tens of thousands of them costs frames.
constexpr int kMostSegments = 256;

/// Each Huffman table makes libjpeg build a lookup table when a scan uses it, some microseconds. An encoder defines
/// four, or a few for each scan when it fits them to the picture.
constexpr int kMostTables = 128;

/// Restart markers and stuffed bytes, where the look searches for the next marker, for each 8x8 of luma of the format.
/// A genuine scan has a restart marker before each unit at most, and stuffs about one byte in 256: libjpeg's
/// progression with a restart after every unit in 4:4:4, which encoders seldom write, has about 11. Each costs this
/// look some 6 ns, and libjpeg 10 to 17 ns where no row is read; megabytes of them cost frames before either decodes a
/// row.
constexpr std::int64_t kMostPrefixesPerLumaBlock = 16;

/// FFmpeg's encoder writes this comment into limited-range pictures, and cameras do the same.
constexpr std::string_view kLimitedRangeComment = "CS=ITU601";

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr int kMostSamplingFactor = 4;

namespace marker {
constexpr std::uint8_t kTemporary = 0x01;
constexpr std::uint8_t kBaseline = 0xC0;
constexpr std::uint8_t kExtended = 0xC1;
constexpr std::uint8_t kProgressive = 0xC2;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kReservedExtension = 0xC8;
constexpr std::uint8_t kArithmeticConditioning = 0xCC;
constexpr std::uint8_t kLastFrameKind = 0xCF;
constexpr std::uint8_t kFirstRestart = 0xD0;
constexpr std::uint8_t kLastRestart = 0xD7;
constexpr std::uint8_t kStart = 0xD8;
constexpr std::uint8_t kEnd = 0xD9;
constexpr std::uint8_t kScan = 0xDA;
constexpr std::uint8_t kQuantisationTables = 0xDB;
constexpr std::uint8_t kRestartInterval = 0xDD;
constexpr std::uint8_t kFirstApplication = 0xE0;
constexpr std::uint8_t kLastApplication = 0xEF;
constexpr std::uint8_t kComment = 0xFE;
} // namespace marker

/// In the order of JpegRefusal.
constexpr std::array kReasonNames{
    "",          "not_jpeg",          "incomplete",      "malformed",        "unsupported_coding", "unknown_segment",
    "too_large", "too_many_segments", "too_many_tables", "too_many_markers",
};
static_assert(kReasonNames.size() == static_cast<std::size_t>(JpegRefusal::kTooManyMarkers) + 1);

/// The components that a frame header declares, by their ids, which each scan names.
struct Frame {
    std::array<std::uint8_t, 3> ids{};
    int count = 0;

    bool has(std::uint8_t id) const { return std::find(ids.begin(), ids.begin() + count, id) != ids.begin() + count; }
};

/// Reads one packet's segments in order.
class Walk {
public:
    Walk(std::span<const std::uint8_t> jpeg, int width, int height)
        : m_jpeg(jpeg)
        , m_width(width)
        , m_height(height)
    {
    }

    JpegAdmission run()
    {
        if (m_jpeg.size() < 2 || m_jpeg[0] != kMarkerPrefix || m_jpeg[1] != marker::kStart)
            return refuse(JpegRefusal::kNotJpeg);
        m_at = 2;
        while (m_result.admitted()) {
            // A picture may end without its end marker; some cameras leave it out.
            const std::optional<std::uint8_t> code = nextMarker();
            if (!m_result.admitted())
                return m_result;
            if (!code || *code == marker::kEnd)
                return finish();
            if (++m_segments > kMostSegments)
                return refuse(JpegRefusal::kTooManySegments);
            segment(*code);
        }
        return m_result;
    }

private:
    JpegAdmission refuse(JpegRefusal refusal)
    {
        m_result.refusal = refusal;
        return m_result;
    }

    JpegAdmission finish() { return refuse(m_scans == 0 ? JpegRefusal::kIncomplete : JpegRefusal::kNone); }

    /// One more marker's prefix found. False, and refused, past the most that a picture of the format has.
    bool countPrefix()
    {
        const std::int64_t lumaBlocks = std::int64_t{(m_width + 7) / 8} * ((m_height + 7) / 8);
        if (++m_prefixes <= kMostPrefixesPerLumaBlock * lumaBlocks)
            return true;
        refuse(JpegRefusal::kTooManyMarkers);
        return false;
    }

    /// The code of the next marker, after any bytes that are not one, which both decoders pass over.
    std::optional<std::uint8_t> nextMarker()
    {
        while (m_at < m_jpeg.size()) {
            const auto* found = static_cast<const std::uint8_t*>(
                std::memchr(m_jpeg.data() + m_at, kMarkerPrefix, m_jpeg.size() - m_at));
            if (!found)
                break;
            if (!countPrefix())
                return std::nullopt;
            m_at = static_cast<std::size_t>(found - m_jpeg.data());
            while (m_at < m_jpeg.size() && m_jpeg[m_at] == kMarkerPrefix)
                ++m_at;
            if (m_at == m_jpeg.size())
                break;
            const std::uint8_t code = m_jpeg[m_at++];
            if (code != 0)
                return code;
        }
        return std::nullopt;
    }

    void segment(std::uint8_t code)
    {
        if (code == marker::kStart) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        if (code == marker::kTemporary || (code >= marker::kFirstRestart && code <= marker::kLastRestart))
            return;
        if (m_at + 2 > m_jpeg.size()) {
            refuse(JpegRefusal::kIncomplete);
            return;
        }
        const std::size_t length = std::size_t{m_jpeg[m_at]} << 8 | m_jpeg[m_at + 1];
        if (length < 2) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        if (m_at + length > m_jpeg.size()) {
            refuse(JpegRefusal::kIncomplete);
            return;
        }
        const std::span<const std::uint8_t> body = m_jpeg.subspan(m_at + 2, length - 2);
        m_at += length;

        if ((code >= marker::kFirstApplication && code <= marker::kLastApplication) || code == marker::kComment)
            description(code, body);
        else if (code == marker::kBaseline || code == marker::kExtended || code == marker::kProgressive)
            frame(body);
        else if (code == marker::kHuffmanTables)
            tables(body, [](std::span<const std::uint8_t> rest) -> std::size_t {
                if (rest.size() < 17 || (rest[0] >> 4) > 1 || (rest[0] & 0x0F) > 3)
                    return 0;
                std::size_t symbols = 0;
                for (int bits = 1; bits <= 16; ++bits)
                    symbols += rest[bits];
                return symbols <= 256 ? 17 + symbols : 0;
            });
        else if (code == marker::kQuantisationTables)
            tables(body, [](std::span<const std::uint8_t> rest) -> std::size_t {
                if (rest.empty() || (rest[0] >> 4) > 1 || (rest[0] & 0x0F) > 3)
                    return 0;
                return 1 + 64 * ((rest[0] >> 4) + 1);
            });
        else if (code == marker::kRestartInterval && body.size() != 2)
            refuse(JpegRefusal::kMalformed);
        else if (code == marker::kScan)
            scan(body);
        else if (isOtherFrameKind(code))
            refuse(JpegRefusal::kUnsupportedCoding);
        else if (code != marker::kRestartInterval)
            refuse(JpegRefusal::kUnknownSegment);
    }

    /// The frame headers of arithmetic, lossless and hierarchical coding, among which stand two segments of other
    /// kinds.
    static bool isOtherFrameKind(std::uint8_t code)
    {
        return code > marker::kProgressive && code <= marker::kLastFrameKind && code != marker::kHuffmanTables
            && code != marker::kReservedExtension && code != marker::kArithmeticConditioning;
    }

    void description(std::uint8_t code, std::span<const std::uint8_t> body)
    {
        if (code == marker::kComment && body.size() >= kLimitedRangeComment.size()
            && std::memcmp(body.data(), kLimitedRangeComment.data(), kLimitedRangeComment.size()) == 0)
            m_result.limitedRange = true;
    }

    void frame(std::span<const std::uint8_t> body)
    {
        if (m_frame.count != 0 || body.size() < 6) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        const int count = body[5];
        if (body[0] != 8 || (count != 1 && count != 3)) {
            refuse(JpegRefusal::kUnsupportedCoding);
            return;
        }
        const int height = body[1] << 8 | body[2];
        const int width = body[3] << 8 | body[4];
        if (body.size() != 6 + 3 * std::size_t(count) || width == 0 || height == 0) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        if (width > m_width || height > m_height) {
            refuse(JpegRefusal::kTooLarge);
            return;
        }
        for (int index = 0; index < count; ++index) {
            const std::uint8_t* description = body.data() + 6 + 3 * index;
            const int across = description[1] >> 4;
            const int down = description[1] & 0x0F;
            if (m_frame.has(description[0]) || across < 1 || across > kMostSamplingFactor || down < 1
                || down > kMostSamplingFactor) {
                refuse(JpegRefusal::kMalformed);
                return;
            }
            m_frame.ids[m_frame.count++] = description[0];
        }
    }

    /// `size` gives the bytes of the first table in what it is given, or 0 when that is no table.
    template <typename TableSize>
    void tables(std::span<const std::uint8_t> body, TableSize size)
    {
        while (!body.empty()) {
            const std::size_t bytes = size(body);
            if (bytes == 0 || bytes > body.size()) {
                refuse(JpegRefusal::kMalformed);
                return;
            }
            if (++m_tables > kMostTables) {
                refuse(JpegRefusal::kTooManyTables);
                return;
            }
            body = body.subspan(bytes);
        }
    }

    void scan(std::span<const std::uint8_t> body)
    {
        if (m_frame.count == 0 || body.empty() || body[0] < 1 || body[0] > m_frame.count
            || body.size() != 4 + 2 * std::size_t{body[0]}) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        for (int index = 0; index < body[0]; ++index) {
            if (!m_frame.has(body[1 + 2 * index])) {
                refuse(JpegRefusal::kMalformed);
                return;
            }
        }
        ++m_scans;
        skipEntropyCodedData();
    }

    /// Entropy-coded data puts a zero after each 0xFF of its own, and restart markers stand inside it: any other
    /// marker ends it.
    void skipEntropyCodedData()
    {
        while (m_at < m_jpeg.size()) {
            const auto* found = static_cast<const std::uint8_t*>(
                std::memchr(m_jpeg.data() + m_at, kMarkerPrefix, m_jpeg.size() - m_at));
            if (!found) {
                m_at = m_jpeg.size();
                return;
            }
            if (!countPrefix())
                return;
            m_at = static_cast<std::size_t>(found - m_jpeg.data()) + 1;
            while (m_at < m_jpeg.size() && m_jpeg[m_at] == kMarkerPrefix)
                ++m_at;
            if (m_at == m_jpeg.size())
                return;
            const std::uint8_t code = m_jpeg[m_at];
            if (code != 0 && (code < marker::kFirstRestart || code > marker::kLastRestart)) {
                // The marker's prefix: nextMarker() starts there.
                --m_at;
                return;
            }
            ++m_at;
        }
    }

    std::span<const std::uint8_t> m_jpeg;
    int m_width;
    int m_height;
    std::size_t m_at = 0;
    int m_segments = 0;
    int m_tables = 0;
    int m_scans = 0;
    std::int64_t m_prefixes = 0;
    Frame m_frame;
    JpegAdmission m_result;
};

} // namespace

const char* reasonName(JpegRefusal refusal)
{
    return kReasonNames[static_cast<std::size_t>(refusal)];
}

JpegAdmission admitJpeg(std::span<const std::uint8_t> jpeg, int width, int height)
{
    return Walk(jpeg, width, height).run();
}

} // namespace rerovo_vuz::platform
