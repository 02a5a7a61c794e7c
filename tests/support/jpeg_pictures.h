#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// JPEG pictures that cameras do not send, made with libjpeg's own encoder or by hand.

namespace rerovo_vuz::test {

/// A picture of `components` samples a pixel that grow from left to right: grey for one, YCbCr in 4:2:0 for three, and
/// samples of no known colour space for any other number.
std::vector<std::uint8_t> libjpegPicture(int width, int height, int components, bool progressive = false);

/// The scan of libjpeg's progressive pictures in colour that cost a decoder most when it repeated: the last refinement
/// of the blue chroma.
inline constexpr int kBlueRefinementScan = 8;

/// `jpeg` with `repeats` copies of the header of its scan `scan` (from 0) before its end, each with 10 bytes of data:
/// 20 bytes a scan. Every copy is one more pass over what that scan has already refined.
std::vector<std::uint8_t> withRepeatedScans(std::vector<std::uint8_t> jpeg, int scan, int repeats);

/// As withRepeatedScans, but with the copies held in extension segments, which libjpeg refuses, and in which a decoder
/// that looks for markers inside rather than skip them by their length finds the scans.
std::vector<std::uint8_t> withScansInSegments(std::vector<std::uint8_t> jpeg, int scan, int repeats);

/// `jpeg` with `repeats` more copies of its frame header right after it.
std::vector<std::uint8_t> withRepeatedFrameHeader(std::vector<std::uint8_t> jpeg, int repeats);

/// One scan of a script for libjpeg's encoder: the components (from 0), the band of coefficients, and the bits.
struct Scan {
    int components = 1;
    std::array<int, 4> indices{};
    int first = 0;
    int last = 63;
    int high = 0;
    int low = 0;
};

/// A picture in colour with as much detail as a camera's at high quality, from libjpeg's encoder.
struct DetailedPicture {
    enum class Chroma { k420, k422, k444, k440, k411 };
    enum class Colour {
        kYCbCr,
        /// With Adobe's segment saying so, as some encoders write it.
        kAdobeYCbCr,
        /// RGB samples, which Adobe's segment names.
        kRgb,
        kGrey,
    };

    int width = 0;
    int height = 0;
    Chroma chroma = Chroma::k422;
    bool arithmetic = false;
    int quality = 95;
    /// Thirty progressive scans, which refine each band of coefficients bit by bit, in place of one baseline scan.
    bool thirtyScans = false;
    /// libjpeg's own progression of ten scans (six in grey).
    bool progressive = false;
    /// Huffman tables fitted to the picture.
    bool optimised = false;
    /// A restart marker after this many rows of units, or this many units; 0 for none.
    int restartRows = 0;
    int restartUnits = 0;
    Colour colour = Colour::kYCbCr;
    /// In place of the chroma's: how many luma samples go with one of chroma, across and down.
    int lumaAcross = 0;
    int lumaDown = 0;
    /// In place of all of those: each component's sampling factors, across and down, in RGB as well.
    std::vector<std::pair<int, int>> sampling;
    /// A script of scans of its own, in place of any other.
    std::vector<Scan> scans;
};
std::vector<std::uint8_t> detailedPicture(const DetailedPicture& recipe);

/// Each component in a sequential scan of its own, as some encoders write pictures.
std::vector<Scan> scanPerComponent(int components);

/// The longest progression that is valid: for each component, its DC coefficients and then all of its others, each
/// first at the coarsest precision that libjpeg allows and then a bit more precise in each of ten more scans. Each
/// refinement of the others looks at every coefficient of every block again.
std::vector<Scan> successiveRefinements(int components);

/// `jpeg` rewritten by libjpeg into its progression of ten scans without decoding it, as lossless transcoders do.
std::vector<std::uint8_t> progressiveTranscode(std::span<const std::uint8_t> jpeg);

/// `jpeg` with `segments`, whole segments with their markers, right after its start marker.
std::vector<std::uint8_t> withSegments(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> segments);

/// One segment: `marker`, its length and `body`.
std::vector<std::uint8_t> segment(std::uint8_t marker, std::span<const std::uint8_t> body);

/// An Exif segment whose directory of `entries` entries names itself as the directory of each: a reader that follows
/// them takes the cube of `entries` steps.
std::vector<std::uint8_t> selfReferringExif(int entries);

/// An Exif segment that carries `thumbnail`, a JPEG picture, as cameras and phones write it.
std::vector<std::uint8_t> exifWithThumbnail(std::span<const std::uint8_t> thumbnail);

/// `jpeg` declaring another size in its frame header.
std::vector<std::uint8_t> withDeclaredSize(std::vector<std::uint8_t> jpeg, int width, int height);

/// `count` bytes of restart markers, in their order, as a decoder reads where no row of a picture is: each costs it a
/// look for a marker.
std::vector<std::uint8_t> restartMarkers(std::size_t count);

/// `count` bytes of stuffed zeros (0xFF 0x00), which a decoder passes over a pair at a time where no row is.
std::vector<std::uint8_t> stuffedZeros(std::size_t count);

/// `jpeg` with `junk` right before its end marker, after the last row of its last scan.
std::vector<std::uint8_t> withJunkBeforeTheEnd(std::vector<std::uint8_t> jpeg, std::span<const std::uint8_t> junk);

/// `jpeg` with `junk` right before the header of its scan `scan` (from 0), after the data of the one before.
std::vector<std::uint8_t> withJunkBeforeScan(std::vector<std::uint8_t> jpeg, int scan,
                                             std::span<const std::uint8_t> junk);

/// `jpeg`, which has a restart marker after every unit, with `count` fill bytes (0xFF) before each of the restart
/// markers of its last row of units, spread among them.
std::vector<std::uint8_t> withFillInTheLastRow(std::vector<std::uint8_t> jpeg, int unitsPerRow, std::size_t count);

/// What libjpeg itself makes of `jpeg` in YCbCr, or in RGB for an RGB picture, with its own upsampling: a plane for
/// each of the three, each `width` x `height`.
struct DecodedPlanes {
    int width = 0;
    int height = 0;
    bool rgb = false;
    std::array<std::vector<std::uint8_t>, 3> planes;
};
DecodedPlanes decodedByLibjpeg(std::span<const std::uint8_t> jpeg);

/// `jpeg` whose last scan loses the second half of its data.
std::vector<std::uint8_t> withLastScanCutShort(std::vector<std::uint8_t> jpeg);

} // namespace rerovo_vuz::test
