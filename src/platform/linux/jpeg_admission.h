#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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
    /// A kind of segment that a camera never writes, and that libjpeg would refuse after reading up to it.
    kUnknownSegment,
    /// Wider or taller than the negotiated format.
    kTooLarge,
    kTooManySegments,
    kTooManyTables,
    /// More restart markers and stuffed bytes, in the scans and between them, than a picture of the format has.
    kTooManyMarkers,
};

/// The name that the warning about a dropped packet gives.
const char* reasonName(JpegRefusal refusal);

/// What one look at a packet found, before the decoder reads it.
struct JpegAdmission {
    JpegRefusal refusal = JpegRefusal::kNone;
    /// The picture says in a comment that its samples are limited-range; without one, JPEG's are full-range.
    bool limitedRange = false;

    bool admitted() const { return refusal == JpegRefusal::kNone; }
};

/// Walks the segments of `jpeg`, and reads each scan's data only to find where it ends. It refuses only what needs no
/// guess at what decoding would cost: what no camera that sends `width` x `height` could send, and what the decoder
/// must not run. What the scans cost is counted by the decoder itself, as it reads them.
[[nodiscard]] JpegAdmission admitJpeg(std::span<const std::uint8_t> jpeg, int width, int height);

} // namespace rerovo_vuz::platform
