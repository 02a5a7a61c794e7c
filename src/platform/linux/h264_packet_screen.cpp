#include "platform/linux/h264_packet_screen.h"

#include "platform/h264_bit_reader.h"
#include "platform/h264_syntax.h"

#include <algorithm>
#include <atomic>

namespace rerovo_vuz::platform {
namespace {

/// A macroblock is 16 pixels wide and high.
constexpr int kMacroblockSize = 16;
constexpr std::uint8_t kUnitType = 0x1F;

enum UnitType : std::uint8_t {
    kSlice = 1,
    kIdrSlice = 5,
    kSequenceSet = 7,
    kPictureSet = 8,
};

/// Beside its slices, a camera's packet holds a delimiter, the parameter sets and a few messages, and a scalable stream
/// puts a prefix before each slice. Each unit costs FFmpeg's decoder a few microseconds however small it is, more as
/// they grow in number: 100,000 empty ones beside a 1080p picture held it for most of a second.
constexpr int kMostUnitsBesideSlices = 32;

/// The decoder runs a slice on until the end of its picture unless it knows where the next slice begins, which it
/// does for the slices that it holds at once. A slice that claims the rest of the picture takes a few bytes, so a
/// packet of them costs a pass over the whole picture for each: as many as a 4K picture has rows cost 0.3 to 0.8 s,
/// against 45 to 60 ms for a genuine P picture. Held sixteen at a time, they cost at most one pass for each sixteen,
/// 20 to 55 ms there, and their contexts take less than a megabyte. Each one more is one more idle thread.
constexpr int kSlicesHeldAtOnce = 16;

/// Beside the frames of its buffer, the decoder holds the picture that it decodes; and one more is room to spare.
/// Genuine streams of every kind that libx264 writes, up to sixteen references, hold no more than the first.
constexpr int kPicturesBesideTheBuffer = 2;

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
constexpr std::array<std::uint32_t, 3> kProfilesWithLevel1bFlag{66, 77, 88};
/// Level 5.2's buffer, which holds five frames of 4K, is the most that a camera's stream may ask for, whatever its
/// level: the levels above it hold nearly four times as many, which no camera needs.
constexpr int kLargestBufferMacroblocks = 184'320;

std::uint32_t macroblocks(int pixels)
{
    return static_cast<std::uint32_t>((pixels + kMacroblockSize - 1) / kMacroblockSize);
}

/// An encoder cuts a picture into slices along its rows at the finest, one row of macroblocks each; a field picture
/// has half the rows, in each of two fields.
int mostSlices(int height)
{
    return static_cast<int>(macroblocks(height));
}

int framesHeld(int bufferMacroblocks, std::uint32_t widthInMacroblocks, std::uint32_t heightInMacroblocks)
{
    const std::uint64_t frame = std::uint64_t{widthInMacroblocks} * heightInMacroblocks;
    return static_cast<int>(
        std::min<std::uint64_t>(bufferMacroblocks / std::max<std::uint64_t>(frame, 1), kMostFramesOfAnyStream));
}

std::optional<int> levelBuffer(const H264SpsInfo& sps)
{
    if (sps.levelIdc == kLevel1b.levelIdc && sps.constraintSet3
        && std::ranges::count(kProfilesWithLevel1bFlag, sps.profileIdc) != 0)
        return kLevel1b.macroblocks;
    const auto* level = std::ranges::find(kLevelBuffers, sps.levelIdc, &LevelBuffer::levelIdc);
    return level != std::end(kLevelBuffers) ? std::optional(level->macroblocks) : std::nullopt;
}

int mostFramesAtLargestLevel(std::uint32_t widthInMacroblocks, std::uint32_t heightInMacroblocks)
{
    return framesHeld(kLargestBufferMacroblocks, widthInMacroblocks, heightInMacroblocks);
}

/// The payload of a unit's header: enough of it for the first fields.
std::optional<std::vector<std::uint8_t>> headerOf(H264Bytes unit)
{
    return removeEmulationPrevention(leadingBytes(unit), true);
}

} // namespace

/// Counted under no lock: the decoder takes its pictures on the thread that decodes, and gives them back there or on
/// whichever thread lets go of the last reference.
struct H264PacketScreen::PictureCount : std::enable_shared_from_this<PictureCount> {
    std::atomic<int> held{0};
    std::atomic<int> most{0};
    /// Whether the decoder was refused a picture since the screen last looked.
    std::atomic<bool> refused{false};
};

namespace {

/// One picture that the decoder holds, until the last reference to it goes.
struct HeldPicture {
    /// The decoder's own buffer.
    AVBufferRef* buffer;
    /// Keeps the count that `held` is part of, which a picture may outlive the decoder and the screen to give back to.
    std::shared_ptr<void> count;
    std::atomic<int>* held;
};

void giveBack(void* opaque, std::uint8_t*)
{
    auto* picture = static_cast<HeldPicture*>(opaque);
    --*picture->held;
    av_buffer_unref(&picture->buffer);
    delete picture;
}

} // namespace

H264PacketScreen::H264PacketScreen(int width, int height)
    : m_height(height)
    , m_mostFramesAtNegotiatedSize(mostFramesAtLargestLevel(macroblocks(width), macroblocks(height)))
    , m_pictures(std::make_shared<PictureCount>())
{
    m_pictures->most = m_mostFramesAtNegotiatedSize + kPicturesBesideTheBuffer;
}

const char* H264PacketScreen::admit(H264Bytes packet)
{
    // The packet's own parameter sets come before its slices, and count from them on; they are kept when the packet
    // goes to the decoder, which then knows them too.
    ParameterSets sets = m_sets;
    Progress progress;
    // A stream refused for what its sets ask stays refused until it brings others, so the sets of its packet are read
    // to the end and kept.
    const char* streamRefusal = nullptr;
    int slices = 0;
    int others = 0;
    for (H264StartCode code = findStartCode(packet, 0); code.length != 0;) {
        const std::size_t begin = code.position + code.length;
        code = findStartCode(packet, begin);
        const H264Bytes unit = packet.subspan(begin, code.position - begin);
        const char* refusal = nullptr;
        switch (unit.empty() ? 0 : unit[0] & kUnitType) {
        case kSlice:
        case kIdrSlice:
            if (++slices > mostSlices(m_height))
                return "too_many_slices";
            if (!streamRefusal)
                refusal = followSlice(unit, sets, progress);
            break;
        case kSequenceSet:
            ++others;
            refusal = readSequence(unit, sets, progress);
            break;
        case kPictureSet:
            ++others;
            refusal = readPictureSet(unit, sets);
            break;
        default:
            ++others;
        }
        if (refusal && !progress.refusedStream)
            return refusal;
        streamRefusal = streamRefusal ? streamRefusal : refusal;
    }
    if (others > slices + kMostUnitsBesideSlices)
        return "too_many_units";
    m_sets = sets;
    if (streamRefusal)
        return streamRefusal;
    if (progress.started)
        m_activeSequence = progress.sequence;
    m_pictures->most = mostFramesOfActiveStream() + kPicturesBesideTheBuffer;
    return nullptr;
}

const char* H264PacketScreen::review(const AVCodecContext& decoder)
{
    // Without a limit in its parameter sets, the decoder guesses how many pictures to delay from the order of those
    // that it is given, and would delay as many as it has room for. And it counts the pictures that wait to be shown
    // apart from its references, which a stream may make as many again.
    const char* refusal = nullptr;
    if (m_pictures->refused.exchange(false))
        refusal = "too_many_pictures_held";
    else if (decoder.has_b_frames > mostFramesOfActiveStream())
        refusal = "too_many_reordering_frames";
    if (refusal && m_activeSequence && m_sets.sequences.at(*m_activeSequence))
        m_sets.sequences.at(*m_activeSequence)->refusal = refusal;
    return refusal;
}

int H264PacketScreen::mostFramesOfActiveStream() const
{
    const std::optional<Sequence>* active = m_activeSequence ? &m_sets.sequences.at(*m_activeSequence) : nullptr;
    return active && *active ? (*active)->mostFrames : m_mostFramesAtNegotiatedSize;
}

const char* H264PacketScreen::readSequence(H264Bytes unit, ParameterSets& sets, Progress& progress)
{
    const std::optional<H264SpsInfo> sps = parseSps(unit);
    // The decoder would size its buffer by what it read, and the screen could not tell how far.
    if (!sps)
        return "unreadable_parameters";
    Sequence& sequence = sets.sequences.at(sps->spsId)
                             .emplace(Sequence{
                                 .frameNumBits = sps->frameNumBits,
                                 .separateColourPlanes = sps->separateColourPlanes,
                                 .framesOnly = sps->framesOnly,
                             });
    const int atLargestLevel = mostFramesAtLargestLevel(sps->widthInMacroblocks, sps->heightInMacroblocks);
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
    progress.refusedStream = progress.refusedStream || sequence.refusal != nullptr;
    return sequence.refusal;
}

const char* H264PacketScreen::readPictureSet(H264Bytes unit, ParameterSets& sets)
{
    const auto payload = headerOf(unit);
    if (!payload)
        return "unreadable_parameters";
    H264BitReader bits(*payload);
    const std::uint32_t id = bits.readUe(kPictureSetIds - 1);     // pic_parameter_set_id
    const std::uint32_t sequence = bits.readUe(kSequenceIds - 1); // seq_parameter_set_id
    if (bits.failed())
        return "unreadable_parameters";
    sets.pictureSets.at(id) = static_cast<std::uint8_t>(sequence);
    return nullptr;
}

const char* H264PacketScreen::followSlice(H264Bytes unit, const ParameterSets& sets, Progress& progress)
{
    constexpr std::uint32_t kLargestSliceType = 9;
    constexpr int kColourPlaneBits = 2;

    const auto payload = headerOf(unit);
    // The decoder reads no further either.
    if (!payload)
        return nullptr;
    H264BitReader bits(*payload);
    const std::uint32_t firstMacroblock = bits.readUe(); // first_mb_in_slice
    bits.readUe(kLargestSliceType);                      // slice_type
    const std::uint32_t pictureSet = bits.readUe(kPictureSetIds - 1);
    if (bits.failed())
        return nullptr;

    // Without its sets, the decoder reads no further; the order of the slices holds all the same.
    Structure structure = Structure::kFrame;
    const std::optional<std::uint8_t> sequenceId = sets.pictureSets.at(pictureSet);
    if (sequenceId && sets.sequences.at(*sequenceId)) {
        const Sequence* sequence = &*sets.sequences.at(*sequenceId);
        if (sequence->refusal) {
            progress.refusedStream = true;
            return sequence->refusal;
        }
        if (sequence->separateColourPlanes)
            bits.readBits(kColourPlaneBits);                                              // colour_plane_id
        bits.readBits(sequence->frameNumBits);                                            // frame_num
        if (!sequence->framesOnly && bits.readFlag())                                     // field_pic_flag
            structure = bits.readFlag() ? Structure::kBottomField : Structure::kTopField; // bottom_field_flag
    }

    // A slice that starts a picture again, or goes back in it, makes the decoder begin a new picture or paint over the
    // one it has: a packet of slices that each start at the top is as many pictures as slices. A camera sends one
    // picture a packet, or the two fields of one frame, each from its top.
    const bool forwards =
        progress.started && structure == progress.structure && firstMacroblock > progress.firstMacroblock;
    const bool secondField = progress.started && !progress.secondField && firstMacroblock == 0
                          && progress.structure != Structure::kFrame && structure != Structure::kFrame
                          && structure != progress.structure;
    if (progress.started && !forwards && !secondField)
        return "slices_out_of_order";
    progress.secondField = progress.secondField || secondField;
    progress.started = true;
    progress.structure = structure;
    progress.firstMacroblock = firstMacroblock;
    progress.sequence = sequenceId;
    return nullptr;
}

int H264PacketScreen::takePicture(AVCodecContext* context, AVFrame* frame, int flags)
{
    PictureCount& count = *static_cast<PictureCount*>(context->opaque);
    if (count.held.load() >= count.most.load()) {
        count.refused = true;
        return AVERROR(ENOMEM);
    }
    if (const int result = avcodec_default_get_buffer2(context, frame, flags); result < 0)
        return result;
    // The first buffer of a picture lives as long as the picture does.
    auto* picture = frame->buf[0] ? new HeldPicture{frame->buf[0], count.shared_from_this(), &count.held} : nullptr;
    AVBufferRef* counted =
        picture ? av_buffer_create(frame->buf[0]->data, frame->buf[0]->size, giveBack, picture, 0) : nullptr;
    if (!counted) {
        delete picture;
        av_frame_unref(frame);
        return AVERROR(ENOMEM);
    }
    frame->buf[0] = counted;
    ++count.held;
    return 0;
}

int H264PacketScreen::openDecoder(AVCodecContext& context, const AVCodec& codec)
{
    context.opaque = m_pictures.get();
    context.get_buffer2 = takePicture;
    // Slice threads are what give the decoder room to hold several slices.
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = kSlicesHeldAtOnce;
    // A stream may ask for film grain on every picture, which the decoder would paint into a second picture of each:
    // nothing here shows it, so it is left as a description beside the picture.
    context.export_side_data |= AV_CODEC_EXPORT_DATA_FILM_GRAIN;
    const int result = avcodec_open2(&context, &codec, nullptr);
    // FFmpeg starts its threads, but they stay idle: a packet's whole cost lands on the thread that hands it over, as
    // it did before, where the capture counts it and other cameras' threads are not held up.
    context.execute = avcodec_default_execute;
    context.execute2 = avcodec_default_execute2;
    return result;
}

} // namespace rerovo_vuz::platform
