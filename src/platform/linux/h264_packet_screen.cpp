#include "platform/linux/h264_packet_screen.h"

#include "platform/h264_bit_reader.h"
#include "platform/h264_syntax.h"

#include <algorithm>
#include <atomic>
#include <string_view>

namespace rerovo_vuz::platform {
namespace {

/// A macroblock is 16 pixels wide and high.
constexpr int kMacroblockSize = 16;
constexpr std::uint8_t kUnitType = 0x1F;

enum UnitType : std::uint8_t {
    kSlice = 1,
    kIdrSlice = 5,
    kMessages = 6,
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

/// Level 5.2's buffer, which holds five frames of 4K, is the most that a camera's stream may ask for, whatever its
/// level; what the decoder holds for a stream whose sets the screen has not seen.
constexpr std::uint64_t kLargestBufferMacroblocks = 184'320;
constexpr int kMostFramesOfAnyStream = 16;

/// A macroblock uncompressed, in 4:4:4 at 10 bits, takes 960 bytes, and an encoder that cannot do better writes it so:
/// no genuine picture is longer than this for each macroblock, with its escapes. Beside it a packet holds parameter
/// sets and a few messages. The screen and the decoder walk every byte of a packet, about a nanosecond each: a longer
/// packet would cost that without end.
constexpr std::size_t kMostBytesPerMacroblock = 1'024;
constexpr std::size_t kMostBytesBesideThePicture = 256 * 1'024;

/// What a sequence set may be refused for that holds for the stream until another comes.
constexpr std::array<std::string_view, 2> kRefusalsOfTheStream{"too_many_reference_frames",
                                                               "too_many_reordering_frames"};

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
    , m_mostBytes(std::size_t{macroblocks(width)} * macroblocks(height) * kMostBytesPerMacroblock
                  + kMostBytesBesideThePicture)
    , m_mostFramesAtNegotiatedSize(static_cast<int>(
          std::min<std::uint64_t>(kLargestBufferMacroblocks / (std::uint64_t{macroblocks(width)} * macroblocks(height)),
                                  kMostFramesOfAnyStream)))
    , m_pictures(std::make_shared<PictureCount>())
{
    m_pictures->most = m_mostFramesAtNegotiatedSize + kPicturesBesideTheBuffer;
}

const char* H264PacketScreen::admit(H264Bytes packet)
{
    if (packet.size() > m_mostBytes)
        return "too_large";
    // The packet's own parameter sets come before its slices, and count from them on; they become the decoder's only
    // when the packet goes to it.
    H264DecoderSets sets = m_sets;
    Progress progress;
    std::vector<Replacement> replacements;
    m_messages.startPacket();
    bool newSequence = false;
    int slices = 0;
    int others = 0;
    for (H264StartCode code = findStartCode(packet, 0); code.length != 0;) {
        const std::size_t from = code.position;
        const std::size_t begin = code.position + code.length;
        code = findStartCode(packet, begin);
        const H264Bytes unit = packet.subspan(begin, code.position - begin);
        const std::uint8_t type = unit.empty() ? 0 : unit[0] & kUnitType;
        others += type == kSlice || type == kIdrSlice ? 0 : 1;
        // Beyond what any count of slices allows, before the units are read.
        if (others > mostSlices(m_height) + kMostUnitsBesideSlices)
            return "too_many_units";
        const char* refusal = nullptr;
        switch (type) {
        case kSlice:
        case kIdrSlice:
            refusal = ++slices > mostSlices(m_height) ? "too_many_slices" : followSlice(unit, sets, progress);
            break;
        case kSequenceSet:
            refusal = sets.readSequence(unit);
            // A stream refused for what its sequence set asks stays refused until it brings another.
            if (refusal && std::ranges::count(kRefusalsOfTheStream, std::string_view(refusal)) != 0)
                m_streamRefusal = refusal;
            newSequence = newSequence || !refusal;
            break;
        case kPictureSet:
            refusal = sets.readPictureSet(unit);
            break;
        case kMessages:
            if (auto kept = m_messages.filter(unit))
                replacements.push_back({from, code.position, std::move(*kept)});
            break;
        default:
            break;
        }
        if (refusal)
            return refusal;
    }
    if (others > slices + kMostUnitsBesideSlices)
        return "too_many_units";
    if (m_streamRefusal && !newSequence && slices > 0)
        return m_streamRefusal;
    m_sets = sets;
    m_streamRefusal = newSequence ? nullptr : m_streamRefusal;
    if (progress.started)
        m_activeSequence = progress.sequence;
    m_pictures->most = mostFramesOfActiveStream() + kPicturesBesideTheBuffer;
    rewrite(packet, replacements);
    return nullptr;
}

void H264PacketScreen::rewrite(H264Bytes packet, const std::vector<Replacement>& replacements)
{
    constexpr std::array<std::uint8_t, 4> kStartCode{0, 0, 0, 1};

    if (replacements.empty()) {
        m_forDecoder = packet;
        return;
    }
    m_rewritten.clear();
    std::size_t copied = 0;
    for (const Replacement& replacement : replacements) {
        m_rewritten.insert(m_rewritten.end(), packet.begin() + static_cast<std::ptrdiff_t>(copied),
                           packet.begin() + static_cast<std::ptrdiff_t>(replacement.begin));
        if (!replacement.unit.empty()) {
            m_rewritten.insert(m_rewritten.end(), kStartCode.begin(), kStartCode.end());
            m_rewritten.insert(m_rewritten.end(), replacement.unit.begin(), replacement.unit.end());
        }
        copied = replacement.end;
    }
    m_rewritten.insert(m_rewritten.end(), packet.begin() + static_cast<std::ptrdiff_t>(copied), packet.end());
    const std::size_t size = m_rewritten.size();
    m_rewritten.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_forDecoder = H264Bytes(m_rewritten).first(size);
}

H264Bytes H264PacketScreen::forDecoder() const
{
    return m_forDecoder;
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
    m_streamRefusal = refusal ? refusal : m_streamRefusal;
    return refusal;
}

int H264PacketScreen::mostFramesOfActiveStream() const
{
    return m_activeSequence ? m_activeSequence->mostFrames : m_mostFramesAtNegotiatedSize;
}

const char* H264PacketScreen::followSlice(H264Bytes unit, const H264DecoderSets& sets, Progress& progress)
{
    constexpr std::uint32_t kLargestSliceType = 9;

    const auto payload = headerOf(unit);
    // The decoder reads no further either.
    if (!payload)
        return nullptr;
    H264BitReader bits(*payload);
    const std::uint32_t firstMacroblock = bits.readUe(); // first_mb_in_slice
    bits.readUe(kLargestSliceType);                      // slice_type
    const std::uint32_t pictureSet = bits.readUe(H264DecoderSets::kPictureSetIds - 1);
    if (bits.failed())
        return nullptr;

    // Without its sets, the decoder reads no further; the order of the slices holds all the same. It decodes a slice
    // with the sequence set that its picture set came with.
    Structure structure = Structure::kFrame;
    const H264Sequence* sequence = sets.sequenceOf(pictureSet);
    if (sequence) {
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
    progress.sequence = sequence ? std::optional(*sequence) : std::nullopt;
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
    m_sets.clear();
    m_activeSequence.reset();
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
