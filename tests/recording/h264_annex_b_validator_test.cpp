/*
 * Checks which H.264 access units a validator accepts and which reason it gives for the others.
 * Small helpers write parameter sets and slice headers as strings of bits, with defaults that form
 * a valid stream, so that a case changes just the field it is about. The first test judges every
 * unit with a new validator, while the second sends a sequence through a single one, where order
 * matters. The last test takes streams from a real encoder and then damages their headers at
 * random.
 */
#include "recording/h264_annex_b_validator.h"

#include "support/h264_packets.h"
#include "support/movie.h"

#include <gmock/gmock.h>

#include <random>

namespace rerovo_vuz {
namespace {

using test::Bytes;
using test::nal;
using test::ue;
using test::operator+;

const std::string kBaseline = "01000010 00000000 00011110";
const std::string kHigh444 = "11110100 00000000 00011110";
// Frame number length at its minimum and picture order type 2, which needs no further fields.
const std::string kPlainOrder = ue(0) + ue(2);

Bytes sps(int id = 0, int width = 3, const std::string& profile = kBaseline, const std::string& middle = kPlainOrder,
          const std::string& vui = "0")
{
    // Sizes are coded minus one, so a width of 3 and the fixed height of 3 give 4 by 4
    // macroblocks, 16 in all. `middle` holds the fields that depend on the profile and picture
    // order, and `vui` starts with its own presence flag.
    return nal(7, profile + ue(id) + middle + ue(1) + "0" + ue(width) + ue(3) + "110" + vui);
}

Bytes pps(int id = 0, int spsId = 0, const char* cabac = "0")
{
    return nal(8, ue(id) + ue(spsId) + cabac + "0 111 000 111 000");
}

Bytes slice(std::uint8_t type, int firstMacroblock = 0, int ppsId = 0, int sliceType = 7)
{
    return nal(type, ue(firstMacroblock) + ue(sliceType) + ue(ppsId));
}

std::string verdict(H264AnnexBValidator& validator, const Bytes& unit)
{
    // A null pointer means acceptance; anything else is the reason for the refusal.
    const char* reason = validator.validateAccessUnit(unit);
    return reason ? reason : "accepted";
}

struct Case {
    const char* what;
    Bytes unit;
    const char* verdict;
};

TEST(H264AnnexBValidator, JudgesAFirstUnit)
{
    const Bytes idr = slice(5);
    const Bytes picture = pps() + idr;
    // Zero bytes closed by an escape byte, which the standard allows after a slice only with CABAC
    // coding.
    const Bytes padding{0, 0, 3};
    // Two buffer entries, as the count is coded minus one, each with rate, size and a flag. The 20
    // zeros are four lengths of five bits.
    const std::string hrd = ue(1) + "00000000" + ue(900) + ue(7) + "1" + ue(5) + ue(7) + "0" + std::string(20, '0');
    const std::string fullVui = "1 1 11111111" + std::string(32, '0') + "11 1 0000 1" + std::string(24, '1') + "1"
                              + ue(1) + ue(2) + "1" + std::string(65, '1') + "1" + hrd + "1" + hrd + "0 0 1 1 111111";
    const auto scaled = [](std::uint32_t delta) {
        // Twelve lists, as chroma format 3 requires: one of 16 steps, nine absent, one that ends
        // after its first step and one of 64. A signed step of 127 is coded as 253 and 128 as 255,
        // the first value out of range. Code 16 means -8, which takes the starting value 8 to 0
        // and ends that list.
        const std::string lists =
            "1" + ue(delta) + std::string(15, '1') + "000000000 1" + ue(16) + "1" + std::string(64, '1');
        return sps(0, 3, kHigh444, ue(3) + "0 11 0 1" + lists + ue(0) + ue(1) + "0 11" + ue(2) + "11");
    };

    // Some cases differ only at a limit. Macroblock 8 is the middle of the 16, so a slice from
    // there completes a picture but cannot begin one. An SPS of 65,535 bytes after its header byte
    // is still parsed, and one byte more is refused by size. An escape before 1 is needed, while
    // before 4 it is not. Filling with 0xFF pushes the padding past the part of a slice that is
    // examined.
    const Case cases[] = {
        {"leading zeros, a delimiter, two slices", Bytes{0, 0} + nal(9, "111") + sps() + picture + slice(5, 8),
         "accepted"},
        {"every field of the VUI", sps(0, 3, kBaseline, kPlainOrder, fullVui) + picture, "accepted"},
        {"twelve scaling lists", scaled(253) + picture, "accepted"},
        {"CABAC padding", sps() + pps(0, 0, "1") + idr + padding, "accepted"},
        {"padding out of sight", sps() + picture + Bytes(200, 0xFF) + padding, "accepted"},
        {"an escape at the edge of sight", sps() + picture + Bytes(65 - idr.size(), 0xFF) + Bytes{0, 0, 3, 1},
         "accepted"},
        {"nothing", {}, "h264_empty_sample"},
        {"length prefixes", {0, 0, 0, 2, 0x65, 0x88}, "h264_annexb_required"},
        {"a stray byte", Bytes{9} + sps() + picture, "h264_invalid_leading_data"},
        {"an empty NAL unit", sps() + picture + Bytes{0, 0, 1}, "h264_invalid_nal"},
        {"the forbidden bit", sps() + pps() + slice(0x85), "h264_invalid_nal"},
        {"a data partition", sps() + pps() + slice(2), "h264_unsupported_nal"},
        {"the largest SPS", Bytes{0, 0, 1, 7} + Bytes(65'535, 0xFF), "h264_invalid_sps"},
        {"a larger SPS", Bytes{0, 0, 1, 7} + Bytes(65'536, 0xFF), "h264_parameter_too_large"},
        {"an unknown profile", sps(0, 3, "01100011 00000000 00011110") + picture, "h264_invalid_sps"},
        {"an SPS id of 32", sps(32) + picture, "h264_invalid_sps"},
        {"a scaling step of 128", scaled(255) + picture, "h264_invalid_sps"},
        {"bits after the SPS", sps(0, 3, kBaseline, kPlainOrder, "01") + picture, "h264_invalid_sps"},
        {"the PPS before its SPS", pps() + sps() + idr, "h264_invalid_pps"},
        {"two SPS with one id", sps() + sps(0, 4) + picture, "h264_parameter_changed"},
        {"CAVLC padding", sps() + picture + padding, "h264_invalid_slice_header"},
        {"three zeros", sps() + picture + Bytes{0, 0, 0, 9}, "h264_invalid_slice_header"},
        {"a needless escape", sps() + picture + Bytes{0, 0, 3, 4}, "h264_invalid_slice_header"},
        {"another PPS", sps() + pps() + slice(5, 0, 1), "h264_unknown_slice_pps"},
        {"slice type 10", sps() + pps() + slice(5, 0, 0, 10), "h264_unknown_slice_pps"},
        {"half a picture", sps() + pps() + slice(5, 8), "h264_incomplete_access_unit"},
        {"no parameters", idr, "h264_initial_parameters_required"},
        {"no IDR", sps() + pps() + slice(1), "h264_initial_parameters_required"},
        {"no slice", sps() + pps() + nal(6, "1"), "h264_slice_required"},
    };
    for (const Case& each : cases) {
        H264AnnexBValidator validator;
        EXPECT_EQ(verdict(validator, each.unit), each.verdict) << each.what;
        // Comparing with a std::string compares the text; two plain pointers would compare
        // addresses.
        EXPECT_EQ(validator.parametersVerified(), each.verdict == std::string("accepted")) << each.what;
    }
}

TEST(H264AnnexBValidator, FreezesTheParametersOfTheFirstAcceptedUnit)
{
    // One validator for all cases, so each verdict depends on the units before it. Had the first,
    // rejected SPS been kept, the second unit would count as a change.
    H264AnnexBValidator validator;
    const Case cases[] = {
        {"a rejected unit leaves nothing behind", sps(0, 9) + pps(), "h264_slice_required"},
        {"the first", sps(1) + sps(0) + Bytes{0, 0} + pps() + slice(5), "accepted"},
        {"a plain slice", slice(1), "accepted"},
        {"a changed SPS", sps(0, 4) + slice(1), "h264_parameter_changed"},
        {"a new PPS", pps(1) + slice(1), "h264_parameter_changed"},
        {"which was not kept", slice(1, 0, 1), "h264_unknown_slice_pps"},
        {"a repetition", sps() + pps() + slice(5), "accepted"},
    };
    for (const Case& each : cases)
        EXPECT_EQ(verdict(validator, each.unit), each.verdict) << each.what;
    // Ordered by id although SPS 1 came first, without the zeros between the sets and without the
    // repeated ones.
    EXPECT_EQ(validator.sequenceHeader(), sps(0) + sps(1) + pps());
}

/// Six pictures with two key frames, cut at their delimiters.
std::vector<Bytes> encodeWithFfmpeg(const QString& options)
{
    // 100 by 68 is no multiple of 16, so the SPS must carry cropping. The line is split at spaces,
    // so no option may contain one.
    const QString source = "-f lavfi -i testsrc2=size=100x68:rate=30 -frames:v 6 -g 3 -c:v libx264 -aud 1 ";
    const QByteArray stream = test::runFfmpegTool("ffmpeg", (source + options + " -f h264 -").split(' '));
    // The length is given because the text begins with zero bytes, which would otherwise end it.
    const QByteArray delimiter("\0\0\0\1\x09", 5);
    std::vector<Bytes> units;
    for (qsizetype begin = 0, end = 0; end >= 0; begin = end) {
        // Searching from begin + 1 skips the delimiter that opens this unit. When none follows,
        // the last unit runs to the end of the stream and the negative `end` stops the loop.
        end = stream.indexOf(delimiter, begin + 1);
        units.emplace_back(stream.begin() + begin, end < 0 ? stream.end() : stream.begin() + end);
    }
    return units;
}

TEST(H264AnnexBValidator, AcceptsRealStreamsAndSurvivesTheirCorruption)
{
    const QString kOwnMatrix = "cqm4=6,9,12,15,9,12,15,18,12,15,18,21,15,18,21,40";
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(264);
    for (const QString& options : QStringList{
             "-pix_fmt yuv420p -profile:v baseline -slices 3",
             "-pix_fmt yuv420p -profile:v main -vf setsar=17/13 -x264-params interlaced=1:overscan=show:chromaloc=2",
             "-pix_fmt yuv420p -b:v 90k -maxrate 90k -bufsize 90k -x264-params nal-hrd=cbr:colorprim=bt709:"
                 + kOwnMatrix,
             "-pix_fmt yuv422p10le -x264-params cqm=jvt",
             "-pix_fmt yuv444p -x264-params " + kOwnMatrix,
         }) {
        SCOPED_TRACE(options.toStdString());
        const std::vector<Bytes> units = encodeWithFfmpeg(options);
        ASSERT_EQ(units.size(), 6U);
        H264AnnexBValidator validator;
        for (const Bytes& unit : units)
            EXPECT_EQ(verdict(validator, unit), "accepted");

        // Exactly sized, so that the sanitizers see any read beyond the end.
        const Bytes sound = validator.sequenceHeader() + slice(5);
        for (int round = 0; round < 5000; ++round) {
            // Every fourth round also cuts the end off, by at most size - 1 bytes. At least one
            // byte is left, so the modulus below is not zero.
            Bytes broken(sound.begin(), sound.end() - (round % 4 == 0 ? random() % sound.size() : 0));
            // Half of the new bytes lie between 0 and 3, the values that start codes and escapes
            // are made of, so the damage often hits the structure itself.
            for (int damage = 0; damage < 2; ++damage)
                broken[random() % broken.size()] = random() % 2 ? random() : random() % 4;
            H264AnnexBValidator fresh;
            const bool accepted = fresh.validateAccessUnit(broken) == nullptr;
            // Damage may happen to leave a valid unit, so either verdict will do. What must hold
            // is that parameters count as verified exactly when the unit was accepted.
            ASSERT_EQ(fresh.parametersVerified(), accepted);
        }
    }
}

} // namespace
} // namespace rerovo_vuz
