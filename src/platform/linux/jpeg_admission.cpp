#include "platform/linux/jpeg_admission.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

namespace rerovo_vuz::platform {
namespace {

/// A camera's picture has a dozen segments or so; a progressive one adds a table and a header for each scan, and a
/// picture from a phone may carry a few dozen of description. Each costs both decoders a little, and FFmpeg's decoder
/// a search for the next marker.
constexpr int kMostSegments = 256;

/// Each Huffman table that FFmpeg's decoder reads makes it build a lookup table, some microseconds: a megabyte of
/// them took it ten frame times. An encoder defines four, or a few for each scan when it fits them to the picture.
constexpr int kMostTables = 128;

/// A baseline picture has one scan, or one for each component, and progressive encoders write ten or a few dozen.
/// Every scan costs some set-up besides its blocks, which the budget below weighs.
constexpr int kMostScans = 32;

/// What the scans cost a decoder, in steps of one block each. Even a scan without data costs a step for each block it
/// covers, and one that refines what earlier scans wrote a look at each coefficient of it; the data of a progressive
/// scan costs about two such steps a byte, as it is read bit by bit. A camera's baseline 4:2:2 picture goes over 2
/// blocks for each 8x8 of luma, and its data adds nothing here, as it costs no more than the blocks that it fills.
/// A progressive picture of thirty scans goes over 20 to 30, and its data at two or three bits a pixel adds 30 to 50.
/// Measured against a detailed frame of a camera at high quality, this many steps for each 8x8 of luma of the
/// negotiated size cost about two such frames, which leaves room below three on either decoder.
constexpr std::int64_t kMostStepsPerLumaBlock = 64;
constexpr std::int64_t kStepsPerProgressiveByte = 2;

/// FFmpeg's encoder writes this comment into limited-range pictures, and cameras do the same.
constexpr std::string_view kLimitedRangeComment = "CS=ITU601";

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr int kBlockSize = 8;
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
constexpr std::uint8_t kColourTransform = 0xEE;
constexpr std::uint8_t kLastApplication = 0xEF;
constexpr std::uint8_t kComment = 0xFE;
} // namespace marker

/// Segments whose content changes the samples that FFmpeg's decoder makes, each known by the text it starts with: the
/// range, the colour transform, and the comment by which it knows an encoder whose pictures it turns upside down.
/// Every other application segment and comment is description, which it may parse at a cost but never paints with;
/// that holds also for the field information of interlaced cameras, which it uses only when told the size of a whole
/// frame, as we never do.
struct KeptSegment {
    std::uint8_t marker;
    std::string_view prefix;
};
constexpr std::array kSegmentsThatChangeSamples{
    KeptSegment{marker::kComment, kLimitedRangeComment},
    KeptSegment{marker::kColourTransform, "Adobe"},
    KeptSegment{marker::kComment, "Metasoft MJPEG Codec"},
};

/// In the order of JpegRefusal.
constexpr std::array kReasonNames{
    "",          "not_jpeg",          "incomplete",      "malformed",      "unsupported_coding", "unknown_segment",
    "too_large", "too_many_segments", "too_many_tables", "too_many_scans", "scans_over_budget",
};
static_assert(kReasonNames.size() == static_cast<std::size_t>(JpegRefusal::kScansOverBudget) + 1);

int ceilDiv(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

struct Component {
    std::uint8_t id = 0;
    int across = 1;
    int down = 1;
};

/// A frame header's facts, as far as the budget of the scans needs them.
struct Frame {
    int width = 0;
    int height = 0;
    std::array<Component, 3> components{};
    int count = 0;
    int mostAcross = 1;
    int mostDown = 1;

    const Component* component(std::uint8_t id) const
    {
        const auto found = std::find_if(components.begin(), components.begin() + count,
                                        [id](const Component& component) { return component.id == id; });
        return found == components.begin() + count ? nullptr : &*found;
    }

    /// The blocks of one component: a scan of it alone covers these, and a scan of several covers whole groups of
    /// blocks of each, which the rounding to whole groups makes a little more.
    std::int64_t blocks(const Component& component) const
    {
        const int across = ceilDiv(ceilDiv(width * component.across, mostAcross), kBlockSize);
        const int down = ceilDiv(ceilDiv(height * component.down, mostDown), kBlockSize);
        return std::int64_t{across} * down;
    }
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

    JpegAdmission finish() { return refuse(m_result.scans == 0 ? JpegRefusal::kIncomplete : JpegRefusal::kNone); }

    /// The code of the next marker, after any bytes that are not one, which both decoders pass over.
    std::optional<std::uint8_t> nextMarker()
    {
        while (m_at < m_jpeg.size()) {
            const auto* found = static_cast<const std::uint8_t*>(
                std::memchr(m_jpeg.data() + m_at, kMarkerPrefix, m_jpeg.size() - m_at));
            if (!found)
                break;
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
        const std::size_t start = m_at - 2;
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
            description(code, body, {start, m_at});
        else if (code == marker::kBaseline || code == marker::kExtended || code == marker::kProgressive)
            frame(body, code == marker::kProgressive);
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

    void description(std::uint8_t code, std::span<const std::uint8_t> body, ByteRange range)
    {
        const auto startsWith = [body](std::string_view prefix) {
            return body.size() >= prefix.size() && std::memcmp(body.data(), prefix.data(), prefix.size()) == 0;
        };
        if (code == marker::kComment && startsWith(kLimitedRangeComment))
            m_result.limitedRange = true;
        const bool kept =
            std::any_of(kSegmentsThatChangeSamples.begin(), kSegmentsThatChangeSamples.end(),
                        [&](const KeptSegment& kept) { return kept.marker == code && startsWith(kept.prefix); });
        if (!kept)
            m_result.metadata.push_back(range);
    }

    void frame(std::span<const std::uint8_t> body, bool progressive)
    {
        m_progressive = progressive;
        if (m_frame.count != 0) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        if (body.size() < 6) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        const int count = body[5];
        if (body[0] != 8 || (count != 1 && count != 3)) {
            refuse(JpegRefusal::kUnsupportedCoding);
            return;
        }
        m_frame.height = body[1] << 8 | body[2];
        m_frame.width = body[3] << 8 | body[4];
        if (body.size() != 6 + 3 * std::size_t(count) || m_frame.width == 0 || m_frame.height == 0) {
            refuse(JpegRefusal::kMalformed);
            return;
        }
        if (m_frame.width > m_width || m_frame.height > m_height) {
            refuse(JpegRefusal::kTooLarge);
            return;
        }
        for (int index = 0; index < count; ++index) {
            const std::uint8_t* description = body.data() + 6 + 3 * index;
            Component& component = m_frame.components[index];
            component = {description[0], description[1] >> 4, description[1] & 0x0F};
            const bool repeated = std::any_of(m_frame.components.begin(), m_frame.components.begin() + index,
                                              [&](const Component& earlier) { return earlier.id == component.id; });
            if (component.across < 1 || component.across > kMostSamplingFactor || component.down < 1
                || component.down > kMostSamplingFactor || repeated) {
                refuse(JpegRefusal::kMalformed);
                return;
            }
            m_frame.mostAcross = std::max(m_frame.mostAcross, component.across);
            m_frame.mostDown = std::max(m_frame.mostDown, component.down);
        }
        m_frame.count = count;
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
        if (++m_result.scans > kMostScans) {
            refuse(JpegRefusal::kTooManyScans);
            return;
        }
        for (int index = 0; index < body[0]; ++index) {
            const Component* component = m_frame.component(body[1 + 2 * index]);
            if (!component) {
                refuse(JpegRefusal::kMalformed);
                return;
            }
            m_result.blockPasses += m_frame.blocks(*component);
        }
        const std::size_t data = m_at;
        skipEntropyCodedData();
        if (m_progressive)
            m_result.steps += kStepsPerProgressiveByte * static_cast<std::int64_t>(m_at - data);
        const std::int64_t lumaBlocks = std::int64_t{ceilDiv(m_width, kBlockSize)} * ceilDiv(m_height, kBlockSize);
        if (m_result.blockPasses + m_result.steps > kMostStepsPerLumaBlock * lumaBlocks)
            refuse(JpegRefusal::kScansOverBudget);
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
    Frame m_frame;
    bool m_progressive = false;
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

void withoutMetadata(std::span<const std::uint8_t> jpeg, const JpegAdmission& admission, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::size_t from = 0;
    for (const ByteRange& range : admission.metadata) {
        out.insert(out.end(), jpeg.begin() + from, jpeg.begin() + range.begin);
        from = range.end;
    }
    out.insert(out.end(), jpeg.begin() + from, jpeg.end());
}

} // namespace rerovo_vuz::platform
