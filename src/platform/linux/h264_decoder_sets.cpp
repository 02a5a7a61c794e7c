#include "platform/linux/h264_decoder_sets.h"

#include "platform/h264_bit_reader.h"
#include "platform/h264_syntax.h"
#include "platform/linux/ffmpeg.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <bit>
#include <climits>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

constexpr int kMacroblockSize = 16;

/// No stream may ask its decoder to hold more frames than this, whatever its level and size.
constexpr int kMostFramesOfAnyStream = 16;

/// How many macroblocks of frames each level's decoded picture buffer holds. A stream says its level, and an encoder
/// keeps to it: so a stream that asks for more frames than its level holds at its size was not made by one.
struct LevelBuffer {
    std::uint32_t levelIdc;
    int macroblocks;
};
constexpr LevelBuffer kLevelBuffers[] = {
    {9, 396},      {10, 396},     {11, 900},     {12, 2'376},   {13, 2'376},   {20, 2'376},   {21, 4'752},
    {22, 8'100},   {30, 8'100},   {31, 18'000},  {32, 20'480},  {40, 32'768},  {41, 32'768},  {42, 34'816},
    {50, 110'400}, {51, 184'320}, {52, 184'320}, {60, 696'320}, {61, 696'320}, {62, 696'320},
};
/// Level 1b is written as 11 with a constraint flag in the profiles that have no chroma format.
constexpr LevelBuffer kLevel1b{11, 396};
constexpr std::array<std::uint32_t, 3> kPlainProfiles{66, 77, 88};
/// Level 5.2's buffer, which holds five frames of 4K, is the most that a camera's stream may ask for, whatever its
/// level: the levels above it hold nearly four times as many, which no camera needs.
constexpr int kLargestBufferMacroblocks = 184'320;

/// The decoder takes samples of these depths, the same for luma and chroma; a picture set of any other is refused.
constexpr std::array<std::uint32_t, 5> kDecodedDepths{8, 9, 10, 12, 14};
constexpr std::uint32_t kChroma420 = 1;
constexpr std::uint32_t kChroma422 = 2;
/// How far a picture set may move the quantiser of chroma from that of luma.
constexpr std::int32_t kMostChromaQpOffset = 12;
constexpr std::uint32_t kMostActiveReferences = 32;
constexpr int kSmallScalingLists = 6;
constexpr std::uint32_t kChroma444 = 3;

int framesHeld(int bufferMacroblocks, std::uint32_t widthInMacroblocks, std::uint32_t heightInMacroblocks)
{
    const std::uint64_t frame = std::uint64_t{widthInMacroblocks} * heightInMacroblocks;
    return static_cast<int>(
        std::min<std::uint64_t>(bufferMacroblocks / std::max<std::uint64_t>(frame, 1), kMostFramesOfAnyStream));
}

std::optional<int> levelBuffer(const H264SpsInfo& sps)
{
    if (sps.levelIdc == kLevel1b.levelIdc && sps.constraintSet3
        && std::ranges::count(kPlainProfiles, sps.profileIdc) != 0)
        return kLevel1b.macroblocks;
    const auto* level = std::ranges::find(kLevelBuffers, sps.levelIdc, &LevelBuffer::levelIdc);
    return level != std::end(kLevelBuffers) ? std::optional(level->macroblocks) : std::nullopt;
}

/// The decoder refuses a set that it cannot decode, or whose cropping leaves nothing of the picture.
bool decoderTakes(const H264SpsInfo& sps)
{
    const std::uint64_t width = std::uint64_t{sps.widthInMacroblocks} * kMacroblockSize;
    const std::uint64_t height = std::uint64_t{sps.heightInMacroblocks} * kMacroblockSize;
    if (sps.separateColourPlanes || sps.bitDepthLuma != sps.bitDepthChroma
        || std::ranges::count(kDecodedDepths, sps.bitDepthLuma) == 0 || height > INT_MAX
        || av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
        return false;
    const int stepX = sps.chromaFormatIdc == kChroma420 || sps.chromaFormatIdc == kChroma422 ? 2 : 1;
    const int stepY = (sps.framesOnly ? 1 : 2) * (sps.chromaFormatIdc == kChroma420 ? 2 : 1);
    const auto& [left, right, top, bottom] = sps.crop;
    constexpr std::uint64_t kLargestCrop = INT_MAX / 4;
    return left <= kLargestCrop / stepX && right <= kLargestCrop / stepX && top <= kLargestCrop / stepY
        && bottom <= kLargestCrop / stepY && (std::uint64_t{left} + right) * stepX < width
        && (std::uint64_t{top} + bottom) * stepY < height;
}

/// The payload of a unit without the stop bit and what follows it, and how many bits come before that bit.
struct Payload {
    std::vector<std::uint8_t> bytes;
    std::size_t bits = 0;
};

std::optional<Payload> payloadOf(H264Bytes unit)
{
    auto bytes = removeEmulationPrevention(unit, false);
    if (!bytes)
        return std::nullopt;
    while (!bytes->empty() && bytes->back() == 0)
        bytes->pop_back();
    if (bytes->empty())
        return std::nullopt;
    const auto bits = 8 * bytes->size() - 1 - static_cast<std::size_t>(std::countr_zero(bytes->back()));
    return Payload{std::move(*bytes), bits};
}

bool readScalingList(H264BitReader& bits, int size)
{
    // A scale of 0 ends the list: the remaining entries repeat the last one.
    for (int entry = 0, scale = 8; entry < size && scale != 0; ++entry) {
        const std::int32_t delta = bits.readSe();
        if (delta < -128 || delta > 127)
            return false;
        scale = (scale + delta + 256) % 256;
    }
    return !bits.failed();
}

bool readScalingMatrix(H264BitReader& bits, int largeLists)
{
    for (int list = 0; list < kSmallScalingLists + largeLists; ++list) {
        if (bits.readFlag() && !readScalingList(bits, list < kSmallScalingLists ? 16 : 64))
            return false;
    }
    return !bits.failed();
}

bool chromaQpOffsetHolds(H264BitReader& bits)
{
    const std::int32_t offset = bits.readSe();
    return offset >= -kMostChromaQpOffset && offset <= kMostChromaQpOffset;
}

} // namespace

const char* H264DecoderSets::readSequence(H264Bytes unit)
{
    const std::optional<H264SpsInfo> sps = parseSps(unit);
    // The decoder would size its buffer by what it read, and the screen could not tell how far.
    if (!sps)
        return "unreadable_parameters";
    if (!decoderTakes(*sps))
        return "unsupported_parameters";
    H264Sequence& sequence = m_sequences.at(sps->spsId)
                                 .emplace(H264Sequence{
                                     .frameNumBits = sps->frameNumBits,
                                     .framesOnly = sps->framesOnly,
                                     .profileIdc = sps->profileIdc,
                                     .constraintFlags = sps->constraintFlags,
                                     .chromaFormatIdc = sps->chromaFormatIdc,
                                 });
    const int atLargestLevel = framesHeld(kLargestBufferMacroblocks, sps->widthInMacroblocks, sps->heightInMacroblocks);
    const std::optional<int> ownLevel = levelBuffer(*sps);
    // Some cameras state a level too low for their size, with room for no frame at all; one reference frame costs no
    // more than a genuine camera stream holds.
    sequence.mostFrames = std::max(
        1, std::min(atLargestLevel, ownLevel ? framesHeld(*ownLevel, sps->widthInMacroblocks, sps->heightInMacroblocks)
                                             : atLargestLevel));
    const auto most = static_cast<std::uint32_t>(sequence.mostFrames);
    if (sps->maxReferenceFrames > most)
        sequence.refusal = "too_many_reference_frames";
    else if (sps->maxReorderFrames.value_or(0) > most || sps->maxDecodedFrames.value_or(0) > most)
        sequence.refusal = "too_many_reordering_frames";
    return sequence.refusal;
}

const char* H264DecoderSets::readPictureSet(H264Bytes unit)
{
    constexpr std::uint32_t kFirstThreeConstraints = 0b111000;

    const std::optional<Payload> payload = payloadOf(unit);
    if (!payload)
        return "unreadable_parameters";
    H264BitReader bits(payload->bytes);
    const std::uint32_t id = bits.readUe(kPictureSetIds - 1);     // pic_parameter_set_id
    const std::uint32_t sequence = bits.readUe(kSequenceIds - 1); // seq_parameter_set_id
    if (bits.failed())
        return "unreadable_parameters";
    // The decoder refuses a picture set of a sequence set that it does not have, and keeps the one it had.
    const std::optional<H264Sequence>& of = m_sequences.at(sequence);
    if (!of)
        return "unsupported_parameters";
    bits.readFlag();                                        // entropy_coding_mode_flag
    bits.readFlag();                                        // bottom_field_pic_order_in_frame_present_flag
    bool takes = bits.readUe() == 0;                        // num_slice_groups_minus1
    takes = bits.readUe() < kMostActiveReferences && takes; // num_ref_idx_l0_default_active_minus1
    takes = bits.readUe() < kMostActiveReferences && takes; // num_ref_idx_l1_default_active_minus1
    bits.readBits(3);                                       // weighted_pred_flag, weighted_bipred_idc
    bits.skipExpGolomb(2);                                  // pic_init_qp_minus26, pic_init_qs_minus26
    takes = chromaQpOffsetHolds(bits) && takes;             // chroma_qp_index_offset
    bits.readBits(3); // the flags for deblocking control, constrained intra prediction and redundant pictures
    // As the decoder does, the rest is read where the set has more and its profile may.
    const bool plainProfile = std::ranges::count(kPlainProfiles, of->profileIdc) != 0;
    if (bits.position() < payload->bits && !(plainProfile && (of->constraintFlags & kFirstThreeConstraints) != 0)) {
        const bool largeTransform = bits.readFlag(); // transform_8x8_mode_flag
        if (bits.readFlag())                         // pic_scaling_matrix_present_flag
            takes = readScalingMatrix(bits, largeTransform ? (of->chromaFormatIdc == kChroma444 ? 6 : 2) : 0) && takes;
        takes = chromaQpOffsetHolds(bits) && takes; // second_chroma_qp_index_offset
    }
    if (bits.failed())
        return "unreadable_parameters";
    if (!takes)
        return "unsupported_parameters";
    m_pictureSets.at(id) = *of;
    return nullptr;
}

const H264Sequence* H264DecoderSets::sequenceOf(std::uint32_t pictureSet) const
{
    const std::optional<H264Sequence>& sequence = m_pictureSets.at(pictureSet);
    return sequence ? &*sequence : nullptr;
}

void H264DecoderSets::clear()
{
    m_sequences = {};
    m_pictureSets = {};
}

} // namespace rerovo_vuz::platform
