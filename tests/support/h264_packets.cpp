/*
 * Encodes synthetic pictures with libx264 and turns them into packets and streams that are costly
 * or irregular to decode. `H264Camera` supplies genuine packets; `sceneOf` draws from it a
 * lead-in, a moving picture and a slice that skips a whole picture, which `craftedPackets` and
 * `craftedMessages` multiply or surround with other units. `craftedStreams` alters whole streams,
 * by splitting packets into units and passing sequence sets and slice headers through `BitCopy`.
 * Payloads are edited as text of '0' and '1', and `nal` turns such text back into an escaped unit
 * with a start code.
 */
#include "support/h264_packets.h"

#include "platform/h264_bit_reader.h"
#include "platform/h264_syntax.h"

extern "C" {
#include <libavutil/opt.h>
}
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <stdexcept>

namespace rerovo_vuz::test {
namespace {

using platform::findStartCode;
using platform::H264BitReader;
using platform::parseSps;
using platform::removeEmulationPrevention;

constexpr int kMacroblock = 16;
constexpr std::uint8_t kUnitType = 0x1F;
constexpr std::uint8_t kSlice = 1;
/// As much noise as a camera's sensor gives, so that a picture costs what a camera's does.
constexpr int kGrain = 24;
/// libx264 settles on skipping every macroblock of a still picture within a few pictures.
constexpr int kMostSettlingPictures = 30;
constexpr std::size_t kSkippingPacketBytes = 64;
/// The packet: this many slices that each claim the rest of the picture.
constexpr int kCraftedSlices = 1001;

// Splits a packet where its start codes begin; each unit keeps its own code, so `joined` can put
// them together again. Whatever precedes the first code is dropped, and a packet without one gives
// no units. The last unit ends at the position that the failed search returns, which must
// therefore be the packet's end.
std::vector<Bytes> unitsOf(const Bytes& packet)
{
    std::vector<Bytes> units;
    for (platform::H264StartCode code = findStartCode(packet, 0); code.length != 0;) {
        const std::size_t begin = code.position;
        code = findStartCode(packet, begin + code.length);
        units.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(begin),
                           packet.begin() + static_cast<std::ptrdiff_t>(code.position));
    }
    return units;
}

// The byte behind the start code, whose length can vary. The unit must begin with its code and
// hold at least this one byte more.
std::uint8_t headerOf(const Bytes& unit)
{
    return unit[findStartCode(unit, 0).length];
}

Bytes joined(const std::vector<Bytes>& units)
{
    Bytes packet;
    // `operator+` takes its left side by value, so the move hands the buffer over; without it each
    // round would copy all that was joined before.
    for (const Bytes& unit : units)
        packet = std::move(packet) + unit;
    return packet;
}

std::vector<Bytes> repeated(const Bytes& unit, int count)
{
    return std::vector<Bytes>(static_cast<std::size_t>(count), unit);
}

constexpr std::uint8_t kIdrSlice = 5;
constexpr std::uint8_t kSequenceSet = 7;
/// Enough pictures after the first for the decoder to fill the largest buffer that a stream may ask for, and more.
constexpr int kFloodPictures = 40;
/// The width of the picture order that a rewritten stream writes in each slice.
constexpr int kPictureOrderBits = 16;

// The low `count` bits of `value`, highest first: 5 in 4 bits is "0101". Higher bits are dropped
// without notice.
std::string bitsOf(std::uint32_t value, int count)
{
    std::string bits;
    for (int bit = count - 1; bit >= 0; --bit)
        bits += value >> bit & 1 ? '1' : '0';
    return bits;
}

// Signed Exp-Golomb: 1, -1, 2 and -2 take the unsigned codes of 1, 2, 3 and 4, and 0 stays 0.
std::string se(std::int32_t value)
{
    return ue(value > 0 ? 2 * static_cast<std::uint32_t>(value) - 1 : 2 * static_cast<std::uint32_t>(-value));
}

/// Reads the payload of a unit and writes what it read, or something else in its place, as a text of bits.
class BitCopy {
public:
    explicit BitCopy(const Bytes& unit)
        : BitCopy(unit, unit.at(findStartCode(unit, 0).length))
    {
    }

    /// With another header byte.
    BitCopy(const Bytes& unit, std::uint8_t header)
        : m_header(header)
        , m_rbsp(removeEmulationPrevention(platform::H264Bytes(unit).subspan(findStartCode(unit, 0).length), true)
                     .value_or(Bytes{}))
        , m_bits(m_rbsp)
    {
    }

    // Reads and writes in step, so that input and output stay at the same field. Callers use
    // `in()` and `write()` on their own where a field is to be dropped, replaced or put in.
    std::uint32_t copy(int count)
    {
        const std::uint32_t value = m_bits.readBits(count);
        m_out += bitsOf(value, count);
        return value;
    }
    bool copyFlag() { return copy(1) != 0; }
    std::uint32_t copyUe()
    {
        const std::uint32_t value = m_bits.readUe();
        m_out += ue(value);
        return value;
    }
    void copySe() { m_out += se(m_bits.readSe()); }
    H264BitReader& in() { return m_bits; }
    void write(const std::string& bits) { m_out += bits; }

    /// The unit, with the rest of the payload as it was.
    Bytes finished()
    {
        std::string rest;
        // The reader fails at the first bit past the end, and that bit is not kept. In "1011000"
        // the last 1 is the stop bit, so "101" remains, and `nal` pads to whatever length the
        // edited text now needs.
        for (bool bit = m_bits.readFlag(); !m_bits.failed(); bit = m_bits.readFlag())
            rest += bit ? '1' : '0';
        // Also reached when the escapes could not be removed, since the payload is then empty.
        if (rest.find('1') == std::string::npos)
            throw std::runtime_error("a unit without its stop bit");
        // Without the stop bit and what pads its byte, which nal() writes again.
        rest.erase(rest.find_last_of('1'));
        return nal(m_header, m_out + rest);
    }

private:
    std::uint8_t m_header;
    Bytes m_rbsp;
    // Built from `m_rbsp`, so it must stay declared after it.
    H264BitReader m_bits;
    std::string m_out;
};

// These profiles carry the chroma format, the bit depths and the scaling flag in their sequence
// set. For another, such as 66, reading those fields would put every later one out of step.
bool hasChromaFormat(std::uint32_t profile)
{
    constexpr std::array<std::uint32_t, 13> kProfiles{100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::ranges::count(kProfiles, profile) != 0;
}

/// The usability information, up to its limit on reordering; libx264 writes no timing model for the buffer.
void copyVuiUpToRestriction(BitCopy& sps)
{
    constexpr std::uint32_t kExtendedSar = 255;
    if (sps.copyFlag() && sps.copy(8) == kExtendedSar) // aspect ratio
        sps.copy(32);
    if (sps.copyFlag()) // overscan
        sps.copy(1);
    if (sps.copyFlag()) { // video signal type
        sps.copy(4);
        if (sps.copyFlag())
            sps.copy(24);
    }
    if (sps.copyFlag()) { // chroma location
        sps.copyUe();
        sps.copyUe();
    }
    if (sps.copyFlag()) { // timing
        sps.copy(32);
        sps.copy(32);
        sps.copy(1);
    }
    // The second flag is read only when the first is clear. Past this line both are clear, so the
    // low-delay flag that goes with a timing model is absent, and the next bit is the one copied
    // below.
    if (sps.copyFlag() || sps.copyFlag())
        throw std::runtime_error("a timing model for the buffer");
    sps.copy(1); // pic_struct_present_flag
}

// Walks the sequence set field by field, since no field can be found without reading those before
// it. What `change` may alter is read and written anew, and the rest is copied. A scaling matrix,
// picture order type 1 and a timing model for the buffer throw, because the walk has no steps for
// their fields.
Bytes rewrittenSequence(const Bytes& unit, const H264SequenceChange& change)
{
    BitCopy sps(unit);
    const std::uint32_t profile = sps.copy(8);
    sps.copy(8); // the constraint flags
    const std::uint32_t level = sps.in().readBits(8);
    sps.write(bitsOf(change.levelIdc.value_or(level), 8));
    sps.copyUe();
    if (hasChromaFormat(profile)) {
        if (sps.copyUe() == 3)
            sps.copy(1);
        sps.copyUe();
        sps.copyUe();
        sps.copy(1);
        if (sps.copyFlag())
            throw std::runtime_error("a scaling matrix");
    }
    sps.copyUe(); // log2_max_frame_num_minus4
    const std::uint32_t orderType = sps.in().readUe();
    if (orderType == 1)
        throw std::runtime_error("picture order of the first kind");
    // Type 0 is followed by the width of the order less 4, and type 2 by nothing.
    const std::uint32_t orderBits = orderType == 0 ? sps.in().readUe() : 0;
    // Turns the stream to type 0 with 16 bits, written as ue(12). Slices of a stream that was of
    // type 2 carry no order yet, so they then need `withPictureOrder`.
    if (change.pictureOrderInSlices)
        sps.write(ue(0) + ue(kPictureOrderBits - 4));
    else
        sps.write(ue(orderType) + (orderType == 0 ? ue(orderBits) : ""));
    const std::uint32_t references = sps.in().readUe();
    sps.write(ue(change.referenceFrames.value_or(references)));
    sps.copy(1); // gaps_in_frame_num_value_allowed_flag
    sps.copyUe();
    sps.copyUe();
    // Pictures that may be coded as fields have one more flag here.
    if (!sps.copyFlag())
        sps.copy(1);
    sps.copy(1);
    if (sps.copyFlag()) {
        for (int side = 0; side < 4; ++side)
            sps.copyUe();
    }
    const bool hadVui = sps.in().readFlag();
    // The usability information is announced in any case, because the limit on reordering can be
    // written only inside it. If there was none, the eight zeros below stand for aspect ratio,
    // overscan, signal type, chroma location, timing, the two buffer models and
    // pic_struct_present_flag.
    sps.write("1");
    if (hadVui)
        copyVuiUpToRestriction(sps);
    else
        sps.write(std::string(8, '0')); // no flag of the information is set, up to its limit on reordering
    bool restricted = hadVui && sps.in().readFlag();
    // What a stream without a restriction gets: vectors may cross the picture's edge, bytes and
    // bits are unlimited, and both vector lengths are 16. A restriction that the stream already
    // has replaces this below.
    std::string restriction = "1" + ue(0) + ue(0) + ue(16) + ue(16);
    std::uint32_t reorder = 0;
    std::uint32_t buffer = change.referenceFrames.value_or(references);
    if (restricted) {
        restriction = bitsOf(sps.in().readBits(1), 1);
        for (int field = 0; field < 4; ++field)
            restriction += ue(sps.in().readUe());
        reorder = sps.in().readUe();
        buffer = std::max(buffer, sps.in().readUe());
    }
    reorder = change.reorderFrames.value_or(reorder);
    // The buffer may be smaller neither than the references nor than the reordering. With no
    // restriction before, 3 references and `reorderFrames` of 16, both figures come out as 16.
    buffer = std::max(buffer, reorder);
    // `withoutRestriction` wins over the rest. Otherwise a restriction is written if there was
    // one, or if either count is given, even as 0.
    restricted = (restricted || change.reorderFrames || change.referenceFrames) && !change.withoutRestriction;
    sps.write(restricted ? "1" + restriction + ue(reorder) + ue(buffer) : "0");
    return sps.finished();
}

Bytes withUnits(const Bytes& packet, const std::function<Bytes(const Bytes&)>& rewrite)
{
    std::vector<Bytes> units = unitsOf(packet);
    for (Bytes& unit : units)
        unit = rewrite(unit);
    return joined(units);
}

} // namespace

Bytes operator+(Bytes left, const Bytes& right)
{
    std::ranges::copy(right, std::back_inserter(left));
    return left;
}

// Unsigned Exp-Golomb: value + 1 in binary, behind one zero fewer than it has digits, so 0 is "1"
// and 3 is "00100". The largest 32-bit value cannot be coded, as adding 1 wraps it to 0.
std::string ue(std::uint32_t value)
{
    std::string bits(std::bit_width(value + 1) - 1, '0');
    for (int bit = std::bit_width(value + 1) - 1; bit >= 0; --bit)
        bits += (value + 1) >> bit & 1 ? '1' : '0';
    return bits;
}

// Makes a unit with a four-byte start code from a text of bits, in which spaces may group the
// fields. `type` is the whole header byte, reference bits included. The stop bit and the zeros up
// to a full byte are added here, so `bits` must come without them: nal(14, "") gives 0 0 0 1 14
// 128.
Bytes nal(std::uint8_t type, std::string bits)
{
    std::erase(bits, ' ');
    bits += '1';
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    Bytes bytes{0, 0, 0, 1, type};
    for (std::size_t at = 0; at < bits.size(); at += 8) {
        const auto byte = static_cast<std::uint8_t>(std::stoi(bits.substr(at, 8), nullptr, 2));
        // No start code may arise inside the payload, so 0 0 1 becomes 0 0 3 1. The 3 breaks the
        // run of zeros, and the next escape takes two new ones.
        if (byte <= 3 && bytes.end()[-1] == 0 && bytes.end()[-2] == 0)
            bytes.push_back(3);
        bytes.push_back(byte);
    }
    return bytes;
}

H264Camera::H264Camera(int width, int height, const H264Encoding& encoding)
    : m_flat(encoding.flat)
    , m_picture(av_frame_alloc())
    , m_packet(av_packet_alloc())
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw std::runtime_error("no libx264");
    m_codec.reset(avcodec_alloc_context3(codec));
    m_picture->width = m_codec->width = width;
    m_picture->height = m_codec->height = height;
    m_picture->format = m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_codec->time_base = {1, 30};
    // Threads that each work on a frame would hold packets back, and `packetOf` expects one at
    // once.
    m_codec->thread_count = 1;
    // Is added to the level of the encoder's messages, which puts even an error, at 16 + 56 = 72,
    // beyond FFmpeg's default limit of 32.
    m_codec->log_level_offset = AV_LOG_TRACE;
    // The encoder reads its private options when it is opened, so they must be set before
    // `avcodec_open2`.
    av_opt_set(m_codec->priv_data, "preset", encoding.preset.c_str(), 0);
    if (!encoding.tune.empty())
        av_opt_set(m_codec->priv_data, "tune", encoding.tune.c_str(), 0);
    if (!encoding.options.empty())
        av_opt_set(m_codec->priv_data, "x264-params", encoding.options.c_str(), 0);
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0 || av_frame_get_buffer(m_picture.get(), 0) < 0)
        throw std::runtime_error("cannot open libx264 with " + encoding.options);
}

// Asks for the packet straight after sending the picture. An encoding that holds pictures back,
// for B-frames or lookahead, makes this throw; `streamOf` copes with those.
Bytes H264Camera::packetOf(int motion)
{
    // The encoder may still refer to the buffer. The frame then moves to a copy with the same
    // samples, so an unchanged picture needs no new paint.
    if (av_frame_make_writable(m_picture.get()) < 0)
        throw std::runtime_error("no picture to write");
    // The same picture again costs nothing to make.
    if (motion != m_motion)
        paint(motion);
    ++m_picture->pts;
    if (avcodec_send_frame(m_codec.get(), m_picture.get()) < 0
        || avcodec_receive_packet(m_codec.get(), m_packet.get()) < 0)
        throw std::runtime_error("libx264 gave no packet");
    return {m_packet->data, m_packet->data + m_packet->size};
}

// Encodes pictures with motion 0, `step`, twice `step` and so on, and returns the packets in
// coding order. The null picture at the end drains what the encoder held back; after it the
// encoder takes no more, so the camera is spent.
std::vector<Bytes> H264Camera::streamOf(int pictures, int step)
{
    std::vector<Bytes> packets;
    const auto collect = [&] {
        while (avcodec_receive_packet(m_codec.get(), m_packet.get()) >= 0)
            packets.emplace_back(m_packet->data, m_packet->data + m_packet->size);
    };
    for (int picture = 0; picture < pictures; ++picture) {
        if (av_frame_make_writable(m_picture.get()) < 0)
            throw std::runtime_error("no picture to write");
        paint(picture * step);
        ++m_picture->pts;
        if (avcodec_send_frame(m_codec.get(), m_picture.get()) < 0)
            throw std::runtime_error("libx264 took no picture");
        collect();
    }
    if (avcodec_send_frame(m_codec.get(), nullptr) < 0)
        throw std::runtime_error("libx264 would not finish");
    collect();
    return packets;
}

void H264Camera::paint(int motion)
{
    constexpr int kGrey = 128;
    m_motion = motion;
    if (m_flat) {
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? m_picture->height : m_picture->height / 2;
            // Fills the lines with their padding, as `linesize` may exceed the width. In the
            // colour planes 128 is neutral.
            std::fill_n(m_picture->data[plane], std::size_t(rows) * m_picture->linesize[plane], kGrey);
        }
        return;
    }
    // Seeded by the motion alone, so the same motion at the same size paints the same picture,
    // grain included.
    cv::RNG noise(static_cast<std::uint64_t>(motion) + 1);
    for (int plane = 0; plane < 3; ++plane) {
        const int columns = plane == 0 ? m_picture->width : m_picture->width / 2;
        const int rows = plane == 0 ? m_picture->height : m_picture->height / 2;
        cv::Mat smooth(1, columns, CV_8U);
        // A ramp that moves left as the motion grows. At 1,920 columns and motion 0 it runs from 0
        // to 199, and the grain adds up to 23.
        for (int x = 0; x < columns; ++x)
            smooth.at<std::uint8_t>(x) = static_cast<std::uint8_t>((x + motion) * 200 / columns);
        // A view of the frame's own memory, with its line length. `repeat` writes straight into
        // it, because size and type already match.
        cv::Mat samples(rows, columns, CV_8U, m_picture->data[plane], m_picture->linesize[plane]);
        cv::repeat(smooth, rows, 1, samples);
        cv::Mat grain(rows, columns, CV_8U);
        noise.fill(grain, cv::RNG::UNIFORM, 0, kGrain);
        samples += grain;
    }
}

H264Scene sceneOf(int width, int height)
{
    H264Camera camera(width, height);
    // Initializers in braces are evaluated in order, so motion 0 is encoded before motion 4. That
    // order matters, as the later packet is coded against the earlier picture.
    H264Scene scene{.lead = {camera.packetOf(0)}, .moving = camera.packetOf(4)};
    scene.lead.push_back(scene.moving);
    // Repeats the moved picture until a packet of at most 64 bytes holds a slice that is not IDR.
    // The pictures tried on the way stay in the lead, since the slice builds on what they leave in
    // the decoder.
    for (int picture = 0; picture < kMostSettlingPictures && scene.stillSlice.empty(); ++picture) {
        const Bytes& still = scene.lead.emplace_back(camera.packetOf(4));
        if (still.size() > kSkippingPacketBytes)
            continue;
        for (const Bytes& unit : unitsOf(still)) {
            if ((headerOf(unit) & kUnitType) == kSlice)
                scene.stillSlice = unit;
        }
    }
    if (scene.stillSlice.empty())
        throw std::runtime_error("libx264 never skipped the whole picture");
    return scene;
}

// Moves a slice to another starting macroblock by replacing the first field of its header. The
// other bits stay as they are, so the still slice goes on claiming the skips of a whole picture
// wherever it starts.
Bytes withFirstMacroblock(const Bytes& slice, std::uint32_t first)
{
    const std::size_t header = findStartCode(slice, 0).length;
    const auto rbsp = removeEmulationPrevention(platform::H264Bytes(slice).subspan(header), false);
    if (!rbsp)
        throw std::runtime_error("not a slice");
    H264BitReader reader(*rbsp);
    reader.readUe();
    std::string rest;
    for (bool bit = reader.readFlag(); !reader.failed(); bit = reader.readFlag())
        rest += bit ? '1' : '0';
    // Without the stop bit and what pads its byte, which nal() writes again.
    rest.erase(rest.find_last_of('1'));
    return nal(slice[header], ue(first) + rest);
}

std::vector<CraftedH264Packet> craftedPackets(const H264Scene& scene, int width, int height)
{
    // Rounded up to whole macroblocks: 1,920 by 1,080 has 68 rows of 120.
    const int rows = (height + kMacroblock - 1) / kMacroblock;
    const auto columns = static_cast<std::uint32_t>((width + kMacroblock - 1) / kMacroblock);
    // The slices start at macroblocks 0, 1, 2 and so on: their starts rise, while what they claim
    // overlaps.
    const auto fromEachMacroblock = [&](int count) {
        std::vector<Bytes> slices;
        for (int slice = 0; slice < count; ++slice)
            slices.push_back(withFirstMacroblock(scene.stillSlice, static_cast<std::uint32_t>(slice)));
        return joined(slices);
    };
    std::vector<Bytes> fromEachRow;
    for (int row = 0; row < rows; ++row)
        fromEachRow.push_back(withFirstMacroblock(scene.stillSlice, static_cast<std::uint32_t>(row) * columns));
    // Six bytes with its start code, so 100,000 of them take 600,000 bytes.
    const Bytes emptyUnit = nal(14, "");
    // A first picture of one grey takes a few bytes, and is a whole picture to decode; so is each copy of its slice.
    std::vector<Bytes> greyPicture = unitsOf(H264Camera(width, height, H264Encoding{.flat = true}).packetOf(0));
    // Counts from 1 because the picture's own slice, its last unit, is already the first of the
    // `rows` slices.
    for (std::size_t copy = 1; copy < static_cast<std::size_t>(rows); ++copy)
        greyPicture.push_back(greyPicture.back());

    return {
        {"1,001 slices, from each macroblock to the end", fromEachMacroblock(kCraftedSlices), "too_many_slices"},
        {"one slice more than the rows", fromEachMacroblock(rows + 1), "too_many_slices"},
        {"a slice for each row, from the first macroblocks to the end", fromEachMacroblock(rows)},
        {"a slice for each row, from each row to the end", joined(fromEachRow)},
        {"a slice for each row, each a picture of its own", joined(repeated(scene.stillSlice, rows)),
         "slices_out_of_order"},
        {"100,000 empty units before a genuine picture", joined(repeated(emptyUnit, 100'000)) + scene.moving,
         "too_many_units"},
        {"a first picture of one grey, and its slice again as many times as the rows, each at the top",
         joined(greyPicture), "slices_out_of_order"},
        {"a slice for each row, going back up", joined(std::vector(fromEachRow.rbegin(), fromEachRow.rend())),
         "slices_out_of_order"},
    };
}

// Builds one unit with `count` copies of the whole list. Type and size are each written as a run
// of 255s and a remainder: 300 is 255 45, and 255 is 255 0, so the remainder may not be left out.
Bytes messageUnit(const std::vector<std::pair<std::uint32_t, Bytes>>& messages, int count)
{
    constexpr std::uint8_t kMessages = 0x06;
    Bytes rbsp;
    for (auto [type, payload] : messages) {
        for (; type >= 255; type -= 255)
            rbsp.push_back(255);
        rbsp.push_back(static_cast<std::uint8_t>(type));
        std::size_t size = payload.size();
        for (; size >= 255; size -= 255)
            rbsp.push_back(255);
        rbsp.push_back(static_cast<std::uint8_t>(size));
        rbsp = std::move(rbsp) + payload;
    }

    Bytes unit{0, 0, 0, 1, kMessages};
    unit.reserve(unit.size() + rbsp.size() * static_cast<std::size_t>(count) * 4 / 3 + 1);
    int zeros = 0;
    // The run of zeros is carried from message to message, so that zeros at the end of one and the
    // start of the next are escaped too.
    const auto put = [&](std::uint8_t byte) {
        if (zeros >= 2 && byte <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    };
    for (int copy = 0; copy < count; ++copy)
        std::ranges::for_each(rbsp, put);
    // The stop bit and its padding take a byte of their own, since the messages end on whole
    // bytes.
    put(0x80);
    return unit;
}

Bytes messageUnit(std::uint32_t type, const Bytes& payload, int count)
{
    return messageUnit({{type, payload}}, count);
}

// Just the 16 bytes of the identifier, 0x11 to 0x20, with no data behind them. None is 3 or less,
// so copies of the message grow by no escapes.
Bytes emptyUserData()
{
    Bytes identifier;
    for (std::uint8_t byte = 0x11; identifier.size() < 16; ++byte)
        identifier.push_back(byte);
    return identifier;
}

std::vector<CraftedH264Packet> craftedMessages(const H264Scene& scene, int width, int height)
{
    constexpr std::uint32_t kUserData = 5;
    constexpr std::uint32_t kRecoveryPoint = 6;
    constexpr std::uint32_t kUnreadType = 200;
    // The messages: 18 bytes each, with their type and size.
    constexpr int kMessagesOfAUnit = 40'000;
    constexpr int kMessagesOfALargeUnit = 300'000;
    constexpr int kMessagesOfEachOfManyUnits = 60'000;
    /// A message of 16 zeros and its escapes, with its type and size.
    constexpr std::size_t kEscapedBytes = 27;
    // At 1,920 by 1,080 these are 8,160, which allows 8,355,840 bytes below. The 5,400,006 bytes
    // of `large` stay under that, but not under the 3,686,400 of 1,280 by 720.
    const auto macroblocks = std::size_t((width + 15) / 16) * std::size_t((height + 15) / 16);
    // As long as a packet of the negotiated size may be, less what is beside the picture, or longer.
    const std::size_t mostBytes = macroblocks * 1'024;
    const Bytes userData = emptyUserData();
    // 40,000 times 18 bytes, five of start code and header and one for the stop bit: 720,006
    // bytes.
    const Bytes flood = messageUnit(kUserData, userData, kMessagesOfAUnit);
    const Bytes large = messageUnit(kUserData, userData, kMessagesOfALargeUnit);
    const Bytes ofMany = messageUnit(kUserData, userData, kMessagesOfEachOfManyUnits);
    const auto units = [&](std::size_t count) { return joined(std::vector(count, ofMany)); };
    const std::size_t unitsThatFit = std::min<std::size_t>((mostBytes - scene.moving.size()) / ofMany.size(), 32);
    // Behind the grain message's type and size.
    const Bytes grain = removeEmulationPrevention(platform::H264Bytes(filmGrainMessage()).subspan(4), true).value();
    // The length comes from the size byte, which leaves out the unit's stop bit behind the
    // payload. This works while the size fits one byte.
    const Bytes grainPayload(grain.begin() + 2, grain.begin() + 2 + grain[1]);

    std::vector<CraftedH264Packet> crafted{
        {"40,000 empty user data messages", flood + scene.moving},
        {"40,000 user data messages of zeros, each escaped",
         messageUnit(kUserData, Bytes(16, 0), kMessagesOfAUnit) + scene.moving},
        {"one message of a type that nobody reads, as long as 40,000 empty ones",
         messageUnit(kUnreadType, Bytes(flood.size() - 8, 0x55), 1) + scene.moving},
        {"one message of zeros, as long as a packet may be",
         messageUnit(kUnreadType, Bytes((mostBytes - scene.moving.size()) * 2 / 3, 0), 1) + scene.moving},
        {"40,000 recovery points", messageUnit(kRecoveryPoint, {0x80}, kMessagesOfAUnit) + scene.moving},
        {"as many film grain messages", messageUnit(19, grainPayload, kMessagesOfAUnit / 8) + scene.moving},
        {"user data that names x264, 40,000 times",
         messageUnit(kUserData, userData + Bytes{'x', '2', '6', '4', ' ', '-', ' ', 'c', 'o', 'r', 'e', ' ', '9'},
                     kMessagesOfAUnit / 2)
             + scene.moving},
        {"user data of zeros, as long as a packet may be",
         messageUnit(kUserData, Bytes(16, 0), static_cast<int>((mostBytes - scene.moving.size()) / kEscapedBytes))
             + scene.moving},
        {"300,000 empty user data messages", large + scene.moving, large.size() > mostBytes ? "too_large" : nullptr},
        {"as many units of 60,000 as a packet may hold", units(unitsThatFit) + scene.moving,
         unitsThatFit == 0 ? "too_large" : nullptr},
        {"32 units of 60,000", units(32) + scene.moving, "too_large"},
        {"a unit of one message for each 20 bytes that a packet may hold",
         joined(std::vector(mostBytes / 20, messageUnit(kUserData, {1}, 1))) + scene.moving, "too_many_units"},
    };
    return crafted;
}

Bytes withSequenceChange(const Bytes& packet, const H264SequenceChange& change)
{
    return withUnits(packet, [&](const Bytes& unit) {
        return (headerOf(unit) & kUnitType) == kSequenceSet ? rewrittenSequence(unit, change) : unit;
    });
}

// Puts the order in behind the frame number and reads nothing in its place. The slices must
// therefore have no order of their own, and the sequence must be changed with
// `pictureOrderInSlices`, or a decoder misreads what follows. `frameNumBits` has to be the width
// that the sequence states.
Bytes withPictureOrder(const Bytes& packet, int frameNumBits, std::uint32_t order)
{
    return withUnits(packet, [&](const Bytes& unit) {
        const std::uint8_t type = headerOf(unit) & kUnitType;
        if (type != kSlice && type != kIdrSlice)
            return unit;
        BitCopy slice(unit);
        slice.copyUe(); // first_mb_in_slice
        slice.copyUe(); // slice_type
        slice.copyUe(); // pic_parameter_set_id
        slice.copy(frameNumBits);
        if (type == kIdrSlice)
            slice.copyUe(); // idr_pic_id
        slice.write(bitsOf(order, kPictureOrderBits));
        return slice.finished();
    });
}

/// `packet`, with each slice numbered `number` among the frames.
Bytes withFrameNumber(const Bytes& packet, int frameNumBits, std::uint32_t number)
{
    return withUnits(packet, [&](const Bytes& unit) {
        // An IDR picture is left alone, as its number must be 0.
        if ((headerOf(unit) & kUnitType) != kSlice)
            return unit;
        BitCopy slice(unit);
        slice.copyUe(); // first_mb_in_slice
        slice.copyUe(); // slice_type
        slice.copyUe(); // pic_parameter_set_id
        slice.in().readBits(frameNumBits);
        slice.write(bitsOf(number, frameNumBits));
        return slice.finished();
    });
}

/// `packet`, a P picture of one slice as libx264 writes it for a camera, as a picture that no other refers to.
Bytes withoutReference(const Bytes& packet, int frameNumBits)
{
    constexpr std::uint8_t kReferenceBits = 0x60;
    return withUnits(packet, [&](const Bytes& unit) {
        if ((headerOf(unit) & kUnitType) != kSlice)
            return unit;
        // A header of 0x61 or 0x41 becomes 0x01. With the reference bits at zero a decoder expects
        // no marking flag, so the header and the flag dropped below must change together.
        BitCopy slice(unit, headerOf(unit) & ~kReferenceBits);
        slice.copyUe(); // first_mb_in_slice
        slice.copyUe(); // slice_type
        slice.copyUe(); // pic_parameter_set_id
        // The reference count is read straight after this, so the sequence must keep picture order
        // out of its slices.
        slice.copy(frameNumBits);
        if (slice.copyFlag()) // num_ref_idx_active_override_flag
            slice.copyUe();
        if (slice.copyFlag()) // ref_pic_list_modification_flag_l0
            throw std::runtime_error("a modified list of references");
        // Only a reference says how it is kept.
        if (slice.in().readFlag()) // adaptive_ref_pic_marking_mode_flag
            throw std::runtime_error("references kept by commands");
        return slice.finished();
    });
}

Bytes filmGrainMessage()
{
    constexpr int kComponents = 3;
    constexpr std::uint8_t kMessage = 0x06;
    constexpr int kFilmGrain = 19;
    std::string grain;
    grain += "0";    // film_grain_characteristics_cancel_flag
    grain += "00";   // film_grain_model_id: filtered in frequency
    grain += "0";    // separate_colour_description_present_flag
    grain += "00";   // blending_mode_id: added
    grain += "0000"; // log2_scale_factor
    grain += "111";  // comp_model_present_flag of each component
    // Over all the samples of each: the strength, and both cut-offs.
    for (int component = 0; component < kComponents; ++component)
        grain += bitsOf(0, 8) + bitsOf(2, 3) + bitsOf(0, 8) + bitsOf(255, 8) + se(100) + se(8) + se(8);
    grain += ue(1); // kept until the next picture that has its own
    // Closes a payload that ends inside a byte; `nal` adds the unit's own stop bit after it.
    grain += '1';
    // 13 bits ahead of the components, 60 for each, 3 for the persistence and the closing 1 make
    // 197, padded to 25 bytes. The size is written in 8 bits below, so the payload must stay under
    // 255 bytes.
    grain.resize((grain.size() + 7) / 8 * 8, '0');
    return nal(kMessage, bitsOf(kFilmGrain, 8) + bitsOf(static_cast<std::uint32_t>(grain.size() / 8), 8) + grain);
}

std::vector<CraftedH264Stream> craftedStreams(int width, int height)
{
    H264Camera camera(width, height);
    std::vector<Bytes> still;
    for (int picture = 0; picture < kFloodPictures; ++picture)
        still.push_back(camera.packetOf(0));
    // Changes the first packet, where the encoder puts the sequence set, and works on a copy, so
    // that `still` serves the next case unchanged.
    const auto withFirst = [&](const H264SequenceChange& change) {
        std::vector<Bytes> packets = still;
        packets.front() = withSequenceChange(packets.front(), change);
        return packets;
    };

    // Each picture is shown after the one before, but one: the decoder then guesses that it must hold back as many
    // pictures as it has seen.
    std::vector<Bytes> outOfOrder = withFirst({.withoutRestriction = true, .pictureOrderInSlices = true});
    // Taken from the sequence set as encoded. `rewrittenSequence` copies this width, so it holds
    // for the changed streams too.
    int frameNumBits = 0;
    for (const Bytes& unit : unitsOf(still.front())) {
        if ((headerOf(unit) & kUnitType) == kSequenceSet)
            frameNumBits = parseSps(platform::H264Bytes(unit).subspan(findStartCode(unit, 0).length))->frameNumBits;
    }
    constexpr std::uint32_t kOrderStep = 4;
    constexpr int kPictureShownEarly = 17;
    for (int picture = 0; picture < kFloodPictures; ++picture) {
        // Picture 17 gets 6, which falls between picture 1 at 4 and picture 2 at 8, long after
        // both were sent.
        const std::uint32_t order = picture == kPictureShownEarly ? kOrderStep + 2 : kOrderStep * picture;
        outOfOrder[picture] = withPictureOrder(outOfOrder[picture], frameNumBits, order);
    }

    constexpr std::uint32_t kLargestBufferMacroblocks = 184'320;
    constexpr std::uint32_t kMostFrames = 16;
    const auto macroblocks = static_cast<std::uint32_t>(((width + kMacroblock - 1) / kMacroblock)
                                                        * ((height + kMacroblock - 1) / kMacroblock));
    // At 1,920 by 1,080 the division gives 22, cut to 16; at 3,840 by 2,160, with 32,400
    // macroblocks, it gives 5.
    const std::uint32_t mostFrames = std::min(kLargestBufferMacroblocks / macroblocks, kMostFrames);

    // As many pictures held as the buffer holds, each with film grain, which would be painted into a picture of its
    // own for each.
    const H264SequenceChange largestBuffer{.referenceFrames = mostFrames, .levelIdc = 52, .reorderFrames = mostFrames};
    std::vector<Bytes> grain = withFirst(largestBuffer);
    for (Bytes& packet : grain)
        packet = filmGrainMessage() + packet;

    // The first pictures fill the buffer of references, and those after them are no references, so that each one
    // waiting to be shown is a picture of its own.
    std::vector<Bytes> unreferenced = withFirst(largestBuffer);
    // Pictures 0 to `mostFrames` stay references, one more than the buffer holds.
    for (std::size_t picture = mostFrames + 1; picture < unreferenced.size(); ++picture)
        unreferenced[picture] = withoutReference(unreferenced[picture], frameNumBits);

    // Each picture's number skips as many as the buffer holds, or as its numbers allow, and the decoder fills the gap
    // with copies of the picture before.
    std::vector<Bytes> skipping = withFirst(largestBuffer);
    const std::uint32_t numbers = 1U << frameNumBits;
    // With 4 bits there are 16 numbers. A buffer of 5 gives a step of 6, so the pictures are
    // numbered 0, 6, 12, 2 and five numbers are missing between neighbours. A buffer of 16 is held
    // to a step of 15, since 17 would wrap round and look like a step of 1.
    const std::uint32_t step = std::min(mostFrames + 1, numbers - 1);
    for (std::size_t picture = 1; picture < skipping.size(); ++picture) {
        const auto number = static_cast<std::uint32_t>(picture * step % numbers);
        skipping[picture] = withFrameNumber(skipping[picture], frameNumBits, number);
    }

    // Before each packet, as many messages as the decoder would keep a buffer for beside its picture.
    constexpr int kMessagesBeforeEachPacket = 20'000;
    std::vector<Bytes> withMessages = still;
    // 20,000 messages of 18 bytes come to 360,006 bytes ahead of each packet.
    const Bytes messages = messageUnit(5, emptyUserData(), kMessagesBeforeEachPacket);
    for (Bytes& packet : withMessages)
        packet = messages + packet;

    return {
        {"20,000 empty user data messages before every packet", withMessages},
        {"16 reference frames at the camera's level", withFirst({.referenceFrames = 16}), "too_many_reference_frames"},
        {"one reference frame more than level 5.2 holds",
         withFirst({.referenceFrames = mostFrames + 1, .levelIdc = 52}),
         mostFrames < kMostFrames ? "too_many_reference_frames" : "unreadable_parameters"},
        {"16 frames of reordering at the camera's level", withFirst({.reorderFrames = 16}),
         "too_many_reordering_frames"},
        {"reordering guessed from the order of the pictures", outOfOrder, "too_many_reordering_frames"},
        {"as many reference and reordering frames as level 5.2 holds", withFirst(largestBuffer), nullptr,
         static_cast<int>(mostFrames), mostFrames == kMostFrames},
        {"as many again, with film grain on every picture", grain, nullptr, static_cast<int>(mostFrames),
         mostFrames == kMostFrames},
        // At 4K the copies and the pictures that wait pass the buffer and what the decoder holds beside it; at
        // 1080p the numbers leave room for fewer copies than the buffer holds, and the decoder stays within it.
        {"as many again, each numbered as many frames on", skipping,
         mostFrames < kMostFrames ? "too_many_pictures_held" : nullptr, static_cast<int>(mostFrames),
         mostFrames == kMostFrames},
        {"as many again, then pictures that are no references", unreferenced, "too_many_pictures_held", 0,
         mostFrames == kMostFrames},
    };
}

std::vector<Bytes> genuineStream(int width, int height, const std::string& options)
{
    // Goes through `streamOf` and not `packetOf`, as `options` may make the encoder hold pictures
    // back. The motion runs from 0 to 156.
    return H264Camera(width, height, options).streamOf(kFloodPictures, 4);
}

} // namespace rerovo_vuz::test
