#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rerovo_vuz::platform {

/// Why a JPEG packet from a camera goes to no decoder.
enum class JpegRefusal {
    kNone,
    /// It does not start as a JPEG picture does.
    kNotJpeg,
    /// It ends inside its headers, or before its first scan.
    kIncomplete,
    /// Its segments do not fit together: a length past the end, a second frame header, a scan before the frame's.
    kMalformed,
    /// Arithmetic, lossless or hierarchical coding, samples of other than 8 bits, or neither one nor three components.
    kUnsupportedCoding,
    /// A kind of segment that a camera never writes, and that FFmpeg's decoder would search for markers.
    kUnknownSegment,
    /// Wider or taller than the negotiated format.
    kTooLarge,
    kTooManySegments,
    kTooManyTables,
    kTooManyScans,
    /// Scans that together go over the picture's blocks more often than any encoder's progression does.
    kScansOverBudget,
};

/// The name that the warning about a dropped packet gives.
const char* reasonName(JpegRefusal refusal);

/// Bytes [begin, end) of a packet.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// What one look at a packet found, before any decoder reads it.
struct JpegAdmission {
    JpegRefusal refusal = JpegRefusal::kNone;
    /// The picture says in a comment that its samples are limited-range; without one, JPEG's are full-range.
    bool limitedRange = false;
    int scans = 0;
    /// The 8x8 blocks that all scans together go over.
    std::int64_t blockPasses = 0;
    /// What reading the data of the scans costs besides, in the same steps of one block.
    std::int64_t steps = 0;
    /// Segments that only describe the picture: FFmpeg's decoder gets the picture without them, since it would parse
    /// some of them at a cost of their own and use none of them for a sample.
    std::vector<ByteRange> metadata;

    bool admitted() const { return refusal == JpegRefusal::kNone; }
};

/// Walks the segments of `jpeg`, and reads each scan's data only to find where it ends. It admits what a camera that
/// sends `width` x `height` could send, and what costs a decoder about as much as such a picture.
[[nodiscard]] JpegAdmission admitJpeg(std::span<const std::uint8_t> jpeg, int width, int height);

/// `jpeg` without the segments that `admission` found to be metadata, into `out`, which it reuses.
void withoutMetadata(std::span<const std::uint8_t> jpeg, const JpegAdmission& admission,
                     std::vector<std::uint8_t>& out);

} // namespace rerovo_vuz::platform
