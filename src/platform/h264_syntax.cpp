/*
 * Reads sequence and picture parameter sets and refuses those whose core fields are out of range.
 * A NAL unit first loses its escapes in removeEmulationPrevention(), then one bit reader walks the
 * payload. The helpers share that reader, so each must consume exactly the bits of its own part,
 * or everything behind it is misread. They do not stop on an error: the reader stays failed and
 * gives zeros, the loops are bounded, and the parsers check before they return. parsePps() needs
 * the result of parseSps() for the set that it names.
 */
#include "platform/h264_syntax.h"

#include "platform/h264_bit_reader.h"

#include <algorithm>
#include <array>

// The comments beside the reads are the standard's names for the fields.

namespace rerovo_vuz::platform {
namespace {

constexpr std::array<std::uint32_t, 3> kPlainProfiles{66, 77, 88};
// These profiles carry the fields that readChromaFormat() reads. A profile in neither list is
// refused, since the layout of what follows would be unknown.
constexpr std::array<std::uint32_t, 13> kProfilesWithChromaFormat{100, 110, 122, 244, 44,  83, 86,
                                                                  118, 128, 138, 139, 134, 135};
constexpr std::uint32_t kChroma444 = 3;
constexpr int kSmallScalingLists = 6;
/// A slice's header fits in this many of its first bytes.
constexpr std::size_t kSliceBytesExamined = 64;

void skipScalingList(H264BitReader& bits, int size)
{
    // A scale of 0 ends the list: the remaining entries repeat the last one.
    for (int entry = 0, scale = 8; entry < size && scale != 0; ++entry) {
        const std::int32_t delta = bits.readSe();
        bits.require(delta >= -128 && delta <= 127);
        // Adding 256 keeps the dividend from going negative, where % would give a negative scale.
        // From 8, a delta of -8 gives 256 % 256 = 0 and ends the list; a delta of -128 gives 136.
        scale = (scale + delta + 256) % 256;
    }
}

void skipScalingMatrix(H264BitReader& bits, int largeLists)
{
    for (int list = 0; list < kSmallScalingLists + largeLists; ++list) {
        // A list whose flag is 0 has no further bits. The first six lists have 16 entries, those
        // after them 64.
        if (bits.readFlag())
            skipScalingList(bits, list < kSmallScalingLists ? 16 : 64);
    }
}

int largeScalingLists(std::uint32_t chromaFormatIdc)
{
    return chromaFormatIdc == kChroma444 ? 6 : 2;
}

void skipHrdParameters(H264BitReader& bits)
{
    // The limit also bounds the loop below at 32 rounds. On a failed reader the count is 0 + 1, so
    // one harmless round follows.
    const std::uint32_t buffers = bits.readUe(31) + 1; // cpb_cnt_minus1
    bits.readBits(8);                                  // bit_rate_scale, cpb_size_scale
    for (std::uint32_t buffer = 0; buffer < buffers; ++buffer) {
        bits.skipExpGolomb(2); // bit_rate_value_minus1, cpb_size_value_minus1
        bits.readFlag();       // cbr_flag
    }
    bits.readBits(20); // the lengths of three delays and of time_offset
}

void readVuiParameters(H264BitReader& bits, H264SpsInfo& info)
{
    constexpr std::uint32_t kExtendedSar = 255;

    // The eight bits are there only when the flag is set, which the short circuit of && respects.
    if (bits.readFlag() && bits.readBits(8) == kExtendedSar) // aspect_ratio_info_present_flag, aspect_ratio_idc
        bits.readBits(32);                                   // sar_width, sar_height
    if (bits.readFlag())                                     // overscan_info_present_flag
        bits.readFlag();
    if (bits.readFlag()) {   // video_signal_type_present_flag
        bits.readBits(4);    // video_format, video_full_range_flag
        if (bits.readFlag()) // colour_description_present_flag
            bits.readBits(24);
    }
    if (bits.readFlag()) // chroma_loc_info_present_flag
        bits.skipExpGolomb(2);
    if (bits.readFlag()) { // timing_info_present_flag
        bits.readBits(32); // num_units_in_tick
        bits.readBits(32); // time_scale
        bits.readFlag();   // fixed_frame_rate_flag
    }

    // Both flags are kept because low_delay_hrd_flag is present when either set of parameters is.
    const bool hasNalHrd = bits.readFlag();
    if (hasNalHrd)
        skipHrdParameters(bits);
    const bool hasVclHrd = bits.readFlag();
    if (hasVclHrd)
        skipHrdParameters(bits);
    if (hasNalHrd || hasVclHrd)
        bits.readFlag(); // low_delay_hrd_flag

    bits.readFlag();           // pic_struct_present_flag
    if (bits.readFlag()) {     // bitstream_restriction_flag
        bits.readFlag();       // motion_vectors_over_pic_boundaries_flag
        bits.skipExpGolomb(4); // the largest sizes of a picture and a macroblock, the longest motion vectors
        const std::uint32_t reorder = bits.readUe(); // max_num_reorder_frames
        const std::uint32_t decoded = bits.readUe(); // max_dec_frame_buffering
        // A failed read gives 0, which would pass for a real limit of no frames. So both values
        // are stored together or not at all.
        if (!bits.failed()) {
            info.maxReorderFrames = reorder;
            info.maxDecodedFrames = decoded;
        }
    }
}

/// Reads the fields that only the high profiles have.
void readChromaFormat(H264BitReader& bits, H264SpsInfo& info)
{
    const std::uint32_t chromaFormatIdc = bits.readUe(kChroma444);
    info.chromaFormatIdc = chromaFormatIdc;
    if (chromaFormatIdc == kChroma444)
        info.separateColourPlanes = bits.readFlag(); // separate_colour_plane_flag
    info.bitDepthLuma = bits.readUe(6) + 8;          // bit_depth_luma_minus8
    info.bitDepthChroma = bits.readUe(6) + 8;        // bit_depth_chroma_minus8
    bits.readFlag();                                 // qpprime_y_zero_transform_bypass_flag
    if (bits.readFlag())                             // seq_scaling_matrix_present_flag
        skipScalingMatrix(bits, largeScalingLists(chromaFormatIdc));
}

void readPictureOrder(H264BitReader& bits, H264SpsInfo& info)
{
    // 0 to 12 in the stream, so the width is 4 to 16 bits.
    info.frameNumBits = static_cast<int>(bits.readUe(12)) + 4; // log2_max_frame_num_minus4
    // Type 2 has no fields of its own, so neither branch below takes it.
    const std::uint32_t type = bits.readUe(2);                 // pic_order_cnt_type
    if (type == 0) {
        bits.readUe(12); // log2_max_pic_order_cnt_lsb_minus4
    } else if (type == 1) {
        bits.readFlag();                      // delta_pic_order_always_zero_flag
        bits.skipExpGolomb(2);                // offset_for_non_ref_pic, offset_for_top_to_bottom_field
        // The stream itself says how many offsets follow; the limit of 255 keeps a broken count
        // from making a long loop.
        bits.skipExpGolomb(bits.readUe(255)); // offset_for_ref_frame
    }
}

void readFrameLayout(H264BitReader& bits, H264SpsInfo& info)
{
    info.maxReferenceFrames = bits.readUe(16);              // max_num_ref_frames
    bits.readFlag();                                        // gaps_in_frame_num_value_allowed_flag
    info.widthInMacroblocks = bits.readUe(65'535) + 1;      // pic_width_in_mbs_minus1
    const std::uint32_t mapUnits = bits.readUe(65'535) + 1; // pic_height_in_map_units_minus1
    info.framesOnly = bits.readFlag();                      // frame_mbs_only_flag
    // Unless all pictures are frames, a map unit stands for two rows of the frame: 34 units make
    // 68 rows of macroblocks, or 1088 lines before cropping.
    info.heightInMacroblocks = info.framesOnly ? mapUnits : 2 * mapUnits;
    if (!info.framesOnly)
        bits.readFlag();   // mb_adaptive_frame_field_flag
    bits.readFlag();       // direct_8x8_inference_flag
    if (bits.readFlag()) { // frame_cropping_flag
        for (std::uint32_t& side : info.crop)
            side = bits.readUe();
    }
}

} // namespace

bool endsWithEscape(H264Bytes bytes)
{
    // The fourth byte from the end may be the NAL header, which removeEmulationPrevention() does
    // not count as part of an escape. The size check comes first because last(3) needs that many
    // bytes.
    return bytes.size() >= 4 && std::ranges::equal(bytes.last(3), std::array{0, 0, 3});
}

H264Bytes leadingBytes(H264Bytes slice)
{
    if (slice.size() <= kSliceBytesExamined)
        return slice;
    // When bytes 61 to 63 are 0, 0, 3, the cut moves to 65 bytes. That byte exists, because
    // shorter slices have returned above.
    return slice.first(kSliceBytesExamined + (endsWithEscape(slice.first(kSliceBytesExamined)) ? 1 : 0));
}

std::optional<std::vector<std::uint8_t>> removeEmulationPrevention(H264Bytes nal, bool allowTrailingEscape)
{
    constexpr std::uint8_t kEscape = 3;

    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(nal.size());
    int zeros = 0;
    // Starts at 1 to leave out the header byte, whose value must not count towards the zeros.
    for (std::size_t at = 1; at < nal.size(); ++at) {
        // Only a byte of 3 or less after two zeros needs a closer look: 0 0 4 passes as it is.
        if (zeros < 2 || nal[at] > kEscape) {
            rbsp.push_back(nal[at]);
            zeros = nal[at] == 0 ? zeros + 1 : 0;
            continue;
        }
        // An escape must protect a byte of 3 or less: 0 0 3 1 becomes 0 0 1, while 0 0 3 4 is
        // refused. At the end of the data nothing shows what it protects, so the caller decides;
        // the parameter sets here refuse it.
        const bool needsEscaping = at + 1 < nal.size() ? nal[at + 1] <= kEscape : allowTrailingEscape;
        if (nal[at] != kEscape || !needsEscaping)
            return std::nullopt;
        // The escape is dropped and the count starts again, so in 0 0 3 0 0 3 0 both threes go.
        zeros = 0;
    }
    if (rbsp.empty())
        return std::nullopt;
    return rbsp;
}

std::optional<H264SpsInfo> parseSps(H264Bytes nal)
{
    constexpr std::uint8_t kConstraintSet3 = 0x10;

    const auto rbsp = removeEmulationPrevention(nal, false);
    if (!rbsp)
        return std::nullopt;

    H264BitReader bits(*rbsp);
    H264SpsInfo info{.profileIdc = bits.readBits(8)};
    info.constraintFlags = bits.readBits(6);
    // The six flags lack the two reserved bits below them. Shifting by 2 restores their places in
    // the byte: 000100 becomes 0x10.
    info.constraintSet3 = (info.constraintFlags << 2 & kConstraintSet3) != 0;
    bits.require(bits.readBits(2) == 0); // reserved_zero_2bits
    info.levelIdc = bits.readBits(8);
    info.spsId = bits.readUe(31);
    if (std::ranges::count(kProfilesWithChromaFormat, info.profileIdc) != 0)
        readChromaFormat(bits, info);
    else
        bits.require(std::ranges::count(kPlainProfiles, info.profileIdc) != 0);
    readPictureOrder(bits, info);
    readFrameLayout(bits, info);
    // The last point at which a failure refuses the whole set. From here on it costs only the
    // usability information and `exact`.
    if (bits.failed())
        return std::nullopt;

    if (bits.readFlag()) // vui_parameters_present_flag
        readVuiParameters(bits, info);
    info.exact = bits.hasRbspTrailingBits();
    if (bits.failed())
        info.maxReorderFrames = info.maxDecodedFrames = std::nullopt;
    return info;
}

std::optional<H264PpsInfo> parsePps(H264Bytes nal, const std::map<std::uint32_t, H264SpsInfo>& spsInfo)
{
    const auto rbsp = removeEmulationPrevention(nal, false);
    if (!rbsp)
        return std::nullopt;

    H264BitReader bits(*rbsp);
    // Braces evaluate their initializers from left to right, so the three reads happen in stream
    // order. Parentheses would not promise that.
    const H264PpsInfo info{.ppsId = bits.readUe(255), .spsId = bits.readUe(), .entropyCodingModeFlag = bits.readFlag()};
    // After a failed read the id is 0, which may well find a set. The checks for trailing bits
    // below still refuse the unit, as they are false on a failed reader.
    const auto sps = spsInfo.find(info.spsId);
    if (sps == spsInfo.end())
        return std::nullopt;

    bits.readFlag();       // bottom_field_pic_order_in_frame_present_flag
    // Accepts a single slice group only; with more, further fields would follow here.
    bits.readUe(0);        // num_slice_groups_minus1
    bits.readUe(31);       // num_ref_idx_l0_default_active_minus1
    bits.readUe(31);       // num_ref_idx_l1_default_active_minus1
    bits.readBits(3);      // weighted_pred_flag, weighted_bipred_idc
    bits.skipExpGolomb(3); // pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset
    bits.readBits(3);      // the flags for deblocking control, constrained intra prediction and redundant pictures
    // The remaining fields are optional, and no flag announces them: they are present when more
    // than the stop bit and its padding is left.
    if (bits.hasRbspTrailingBits())
        return info;

    const bool hasLargeTransform = bits.readFlag(); // transform_8x8_mode_flag
    // The count of large lists depends on the chroma format, which only the sequence parameter set
    // knows. Without the large transform there are just the six small ones.
    if (bits.readFlag())                            // pic_scaling_matrix_present_flag
        skipScalingMatrix(bits, hasLargeTransform ? largeScalingLists(sps->second.chromaFormatIdc) : 0);
    bits.readSe(); // second_chroma_qp_index_offset
    return bits.hasRbspTrailingBits() ? std::optional(info) : std::nullopt;
}

} // namespace rerovo_vuz::platform
