/*
 * Makes small JPEG packets and checks what admitJpeg says of them for a format of 64 x 48. The
 * helpers build segments or change single bytes of a generated picture. The first test sets each
 * packet beside the refusal it expects, with kNone for those let through. The second puts comment
 * segments into a picture and checks the limitedRange flag. The helpers return new vectors and
 * keep no state, so one baseline picture serves many cases.
 */
#include "platform/linux/jpeg_admission.h"

#include "support/jpeg_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

using Chroma = test::DetailedPicture::Chroma;

// The view carries its own length, so a zero byte inside the text is copied like any other.
std::vector<std::uint8_t> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> repeated(const std::vector<std::uint8_t>& bytes, int times)
{
    std::vector<std::uint8_t> all;
    for (int time = 0; time < times; ++time)
        all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

/// A Huffman table of one code, 18 bytes, of which a segment holds thousands.
std::vector<std::uint8_t> huffmanTables(int tables)
{
    // One byte for the table's class and number, 16 counts of codes by length, and one symbol: 1 +
    // 16 + 1 = 18. Setting the count at index 1 gives one code of length 1, whose symbol is the
    // last byte, 0.
    std::vector<std::uint8_t> table(18, 0);
    table[1] = 1;
    std::vector<std::uint8_t> segments;
    // A segment's length field has 16 bits and counts its own two bytes: 3600 * 18 + 2 = 64,802
    // fits below 65,535, and 3640 tables are the most that would.
    constexpr int kTablesPerSegment = 3600;
    for (int done = 0; done < tables; done += kTablesPerSegment) {
        // The last segment takes what is left: 58,000 tables make 16 full segments and one of 400.
        const auto segment = test::segment(0xC4, repeated(table, std::min(kTablesPerSegment, tables - done)));
        segments.insert(segments.end(), segment.begin(), segment.end());
    }
    return segments;
}

// Sets the byte `offset` places after the 0xFF of the first frame header: 1 is the marker's own
// code, 4 the sample precision, past the two length bytes. The search compares raw bytes and does
// not step over segments, so no such pair may come before the frame header. Without a match the
// picture comes back unchanged.
std::vector<std::uint8_t> withFrameByte(std::vector<std::uint8_t> jpeg, std::size_t offset, std::uint8_t value)
{
    for (std::size_t at = 0; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xC0 && jpeg[at + 1] <= 0xC2) {
            jpeg[at + offset] = value;
            break;
        }
    }
    return jpeg;
}

// Every kind of packet that the look turns away, beside what it lets through: a scan counts where a decoder would
// read one, which inside an application segment or a comment neither does.
TEST(JpegAdmission, AdmitsWhatACameraCouldSendAndNamesWhyItRefusesTheRest)
{
    const std::vector<std::uint8_t> baseline = test::detailedPicture({64, 48});
    // A decoder skips an application segment by its length, so a scan's lookalike there is none.
    const std::uint8_t application[] = {0xFF, 0xE1, 0x00, 0x0C, 0xFF, 0xDA, 0x00,
                                        0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    // Entropy-coded data of stuffed bytes and restarts, after a scan's header.
    std::vector<std::uint8_t> stuffed(baseline.begin(), baseline.end() - 2);
    // The end marker was left off above, so these eight rounds, one for each restart code, follow
    // the scan's data directly. The lone 0xFF before a stuffed pair is a fill byte.
    for (std::uint8_t restart = 0xD0; restart <= 0xD7; ++restart)
        stuffed.insert(stuffed.end(), {0xFF, 0x00, 0x12, 0xFF, 0xFF, 0x00, 0xFF, restart});
    stuffed.insert(stuffed.end(), {0xFF, 0xD9});
    std::vector<std::uint8_t> padded = baseline;
    padded.resize(padded.size() + 1000, 0);
    const std::vector<std::uint8_t> progressive = test::libjpegPicture(64, 48, 3, true);
    // The thumbnail's ten scans lie inside an application segment, so they must not add to the
    // picture's own thirty.
    const std::vector<std::uint8_t> thirtyScans =
        test::withSegments(test::detailedPicture({64, 48, Chroma::k420, false, 75, true}),
                           test::exifWithThumbnail(test::libjpegPicture(32, 24, 3, true)));
    // The length of 4 covers itself and two bytes of conditioning, so the segment is well formed
    // and is refused for its marker alone.
    const std::uint8_t conditioning[] = {0xFF, 0xCC, 0x00, 0x04, 0x00, 0x11};

    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        JpegRefusal refusal;
    } cases[] = {
        {"baseline", baseline, JpegRefusal::kNone},
        {"stuffed bytes and restarts", stuffed, JpegRefusal::kNone},
        {"a scan's lookalike in an application segment", test::withSegments(baseline, application), JpegRefusal::kNone},
        {"no end marker", {baseline.begin(), baseline.end() - 2}, JpegRefusal::kNone},
        {"padding after the end marker", padded, JpegRefusal::kNone},
        {"progressive: ten scans", progressive, JpegRefusal::kNone},
        {"thirty scans and an Exif thumbnail of ten", thirtyScans, JpegRefusal::kNone},
        {"a smaller picture", test::detailedPicture({32, 24}), JpegRefusal::kNone},
        {"200 comments", test::withSegments(baseline, repeated(test::segment(0xFE, {}), 200)), JpegRefusal::kNone},
        {"4:4:4", test::detailedPicture({64, 48, Chroma::k444}), JpegRefusal::kNone},
        {"grey", test::libjpegPicture(64, 48, 1), JpegRefusal::kNone},
        // The most restart markers that an encoder writes, about 11 for each 8x8 of luma.
        {"progressive 4:4:4 with a restart after every unit",
         test::detailedPicture(
             {.width = 64, .height = 48, .chroma = Chroma::k444, .progressive = true, .restartUnits = 1}),
         JpegRefusal::kNone},
        {"a few restart markers after the last row", test::withJunkBeforeTheEnd(baseline, test::restartMarkers(200)),
         JpegRefusal::kNone},

        {"empty", {}, JpegRefusal::kNotJpeg},
        {"a marker's prefix alone", {0xFF}, JpegRefusal::kNotJpeg},
        {"a scan's marker alone", {0xFF, 0xDA}, JpegRefusal::kNotJpeg},
        {"the start marker alone", {0xFF, 0xD8}, JpegRefusal::kIncomplete},
        {"cut short in its headers", {baseline.begin(), baseline.begin() + 100}, JpegRefusal::kIncomplete},
        {"a repeated frame header", test::withRepeatedFrameHeader(progressive, 1), JpegRefusal::kMalformed},
        {"a second start marker", test::withSegments(baseline, std::vector<std::uint8_t>{0xFF, 0xD8}),
         JpegRefusal::kMalformed},
        {"arithmetic coding", test::detailedPicture({64, 48, Chroma::k422, true}), JpegRefusal::kUnsupportedCoding},
        {"lossless", withFrameByte(baseline, 1, 0xC3), JpegRefusal::kUnsupportedCoding},
        {"12-bit samples", withFrameByte(baseline, 4, 12), JpegRefusal::kUnsupportedCoding},
        {"two components", test::libjpegPicture(64, 48, 2), JpegRefusal::kUnsupportedCoding},
        {"scans inside extension segments", test::withScansInSegments(progressive, test::kBlueRefinementScan, 1000),
         JpegRefusal::kUnknownSegment},
        {"arithmetic conditioning", test::withSegments(baseline, conditioning), JpegRefusal::kUnknownSegment},
        {"declaring 16248 x 16248", test::withDeclaredSize(progressive, 16248, 16248), JpegRefusal::kTooLarge},
        {"one row taller", test::withDeclaredSize(baseline, 64, 49), JpegRefusal::kTooLarge},
        {"16,000 empty comments", test::withSegments(baseline, repeated(test::segment(0xFE, {}), 16'000)),
         JpegRefusal::kTooManySegments},
        {"a megabyte of Huffman tables", test::withSegments(baseline, huffmanTables(58'000)),
         JpegRefusal::kTooManyTables},
        {"a thousand repeated scans", test::withRepeatedScans(progressive, test::kBlueRefinementScan, 1000),
         JpegRefusal::kTooManySegments},
        // More than 16 for each of the 48 8x8s of luma.
        {"restart markers after the last row", test::withJunkBeforeTheEnd(baseline, test::restartMarkers(2 * 800)),
         JpegRefusal::kTooManyMarkers},
        {"stuffed bytes after the last row", test::withJunkBeforeTheEnd(baseline, test::stuffedZeros(2 * 800)),
         JpegRefusal::kTooManyMarkers},
        {"stuffed bytes between the scans", test::withJunkBeforeScan(progressive, 1, test::stuffedZeros(2 * 800)),
         JpegRefusal::kTooManyMarkers},
    };
    for (const auto& [what, jpeg, refusal] : cases) {
        // Every packet is judged against 64 x 48, whatever size it declares: 32 x 24 passes and 64
        // x 49 does not. Comparing names makes a failure print the reasons as words, and EXPECT
        // lets the remaining cases run.
        EXPECT_STREQ(reasonName(admitJpeg(jpeg, 64, 48).refusal), reasonName(refusal)) << what;
    }
}

// The range is read from the comment that says so, wherever it stands among the descriptions.
TEST(JpegAdmission, ReadsTheRangeFromItsComment)
{
    const std::vector<std::uint8_t> baseline = test::detailedPicture({64, 48});
    const auto comment = [](std::string_view text) { return test::segment(0xFE, bytesOf(text)); };
    std::vector<std::uint8_t> segments = test::selfReferringExif(3);
    // The explicit length of 10 keeps the zero byte after the nine characters, which a plain
    // literal would lose. This comment goes last, so the look has to get past the looping Exif
    // directory and an unrelated note to find it.
    for (const auto& segment : {comment("a camera's note"), comment(std::string("CS=ITU601\0", 10))})
        segments.insert(segments.end(), segment.begin(), segment.end());
    EXPECT_TRUE(admitJpeg(test::withSegments(baseline, segments), 64, 48).limitedRange);
    // A comment with other text must leave the flag unset, as must a picture with none added.
    EXPECT_FALSE(admitJpeg(test::withSegments(baseline, comment("a camera's note")), 64, 48).limitedRange);
    EXPECT_FALSE(admitJpeg(baseline, 64, 48).limitedRange);
}

} // namespace
} // namespace rerovo_vuz::platform
