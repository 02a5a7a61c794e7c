#include "support/h264_packets.h"

#include "recording/h264_bit_reader.h"
#include "recording/h264_syntax.h"

extern "C" {
#include <libavutil/opt.h>
}
#include <opencv2/core.hpp>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace rerovo_vuz::test {
namespace {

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

std::uint8_t headerOf(const Bytes& unit)
{
    return unit[findStartCode(unit, 0).length];
}

Bytes joined(const std::vector<Bytes>& units)
{
    Bytes packet;
    for (const Bytes& unit : units)
        packet = std::move(packet) + unit;
    return packet;
}

std::vector<Bytes> repeated(const Bytes& unit, int count)
{
    return std::vector<Bytes>(static_cast<std::size_t>(count), unit);
}

} // namespace

Bytes operator+(Bytes left, const Bytes& right)
{
    std::ranges::copy(right, std::back_inserter(left));
    return left;
}

std::string ue(std::uint32_t value)
{
    std::string bits(std::bit_width(value + 1) - 1, '0');
    for (int bit = std::bit_width(value + 1) - 1; bit >= 0; --bit)
        bits += (value + 1) >> bit & 1 ? '1' : '0';
    return bits;
}

Bytes nal(std::uint8_t type, std::string bits)
{
    std::erase(bits, ' ');
    bits += '1';
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    Bytes bytes{0, 0, 0, 1, type};
    for (std::size_t at = 0; at < bits.size(); at += 8) {
        const auto byte = static_cast<std::uint8_t>(std::stoi(bits.substr(at, 8), nullptr, 2));
        if (byte <= 3 && bytes.end()[-1] == 0 && bytes.end()[-2] == 0)
            bytes.push_back(3);
        bytes.push_back(byte);
    }
    return bytes;
}

H264Camera::H264Camera(int width, int height, const std::string& options)
    : m_picture(av_frame_alloc())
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
    m_codec->thread_count = 1;
    m_codec->log_level_offset = AV_LOG_TRACE;
    av_opt_set(m_codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(m_codec->priv_data, "tune", "zerolatency", 0);
    if (!options.empty())
        av_opt_set(m_codec->priv_data, "x264-params", options.c_str(), 0);
    if (avcodec_open2(m_codec.get(), codec, nullptr) < 0 || av_frame_get_buffer(m_picture.get(), 0) < 0)
        throw std::runtime_error("cannot open libx264 with " + options);
}

Bytes H264Camera::packetOf(int motion)
{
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

void H264Camera::paint(int motion)
{
    m_motion = motion;
    cv::RNG noise(static_cast<std::uint64_t>(motion) + 1);
    for (int plane = 0; plane < 3; ++plane) {
        const int columns = plane == 0 ? m_picture->width : m_picture->width / 2;
        const int rows = plane == 0 ? m_picture->height : m_picture->height / 2;
        cv::Mat smooth(1, columns, CV_8U);
        for (int x = 0; x < columns; ++x)
            smooth.at<std::uint8_t>(x) = static_cast<std::uint8_t>((x + motion) * 200 / columns);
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
    H264Scene scene{.lead = {camera.packetOf(0)}, .moving = camera.packetOf(4)};
    scene.lead.push_back(scene.moving);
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
    const int rows = (height + kMacroblock - 1) / kMacroblock;
    const auto columns = static_cast<std::uint32_t>((width + kMacroblock - 1) / kMacroblock);
    const auto fromEachMacroblock = [&](int count) {
        std::vector<Bytes> slices;
        for (int slice = 0; slice < count; ++slice)
            slices.push_back(withFirstMacroblock(scene.stillSlice, static_cast<std::uint32_t>(slice)));
        return joined(slices);
    };
    std::vector<Bytes> fromEachRow;
    for (int row = 0; row < rows; ++row)
        fromEachRow.push_back(withFirstMacroblock(scene.stillSlice, static_cast<std::uint32_t>(row) * columns));
    const Bytes emptyUnit = nal(14, "");

    return {
        {"1,001 slices, from each macroblock to the end", fromEachMacroblock(kCraftedSlices), "too_many_slices"},
        {"one slice more than the rows", fromEachMacroblock(rows + 1), "too_many_slices"},
        {"a slice for each row, from the first macroblocks to the end", fromEachMacroblock(rows)},
        {"a slice for each row, from each row to the end", joined(fromEachRow)},
        {"a slice for each row, each a picture of its own", joined(repeated(scene.stillSlice, rows))},
        {"100,000 empty units before a genuine picture", joined(repeated(emptyUnit, 100'000)) + scene.moving,
         "too_many_units"},
    };
}

} // namespace rerovo_vuz::test
