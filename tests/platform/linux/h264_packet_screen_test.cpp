#include "platform/linux/h264_packet_screen.h"

#include "platform/linux/nv12_decoder.h"
#include "platform/linux/pixel_converter.h"
#include "support/h264_packets.h"
#include "support/log_capture.h"
#include "support/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>

namespace rerovo_vuz::platform {
namespace {

using test::Bytes;
using test::nal;
using test::ue;
using test::operator+;
using test::threadCpuTime;

Bytes times(const Bytes& unit, int count)
{
    Bytes packet;
    for (int copy = 0; copy < count; ++copy)
        packet = std::move(packet) + unit;
    return packet;
}

TEST(H264PacketScreen, AdmitsASliceForEachRowOfMacroblocksAndAFewOtherUnits)
{
    const Bytes slice = nal(0x41, ue(0) + ue(5) + ue(0));
    const Bytes idr = nal(0x65, ue(0) + ue(7) + ue(0));
    const Bytes delimiter = nal(0x09, "111");
    const Bytes prefix = nal(0x6E, "");
    const struct {
        const char* what;
        Bytes packet;
        int height;
        const char* refusal;
    } cases[] = {
        {"one slice", delimiter + idr, 1080, nullptr},
        {"68 slices at 1080p", times(slice, 68), 1080, nullptr},
        {"69 slices at 1080p", times(slice, 69), 1080, "too_many_slices"},
        {"45 slices at 720p", times(slice, 45), 720, nullptr},
        {"46 slices at 720p", times(slice, 46), 720, "too_many_slices"},
        {"an IDR slice counts", times(slice, 45) + idr, 720, "too_many_slices"},
        {"33 other units beside one slice", times(delimiter, 33) + slice, 1080, nullptr},
        {"34 other units beside one slice", times(delimiter, 34) + slice, 1080, "too_many_units"},
        {"a prefix before each slice", times(prefix + slice, 68) + times(delimiter, 32), 1080, nullptr},
        {"empty units count", times(Bytes{0, 0, 1}, 40) + slice, 1080, "too_many_units"},
        {"no start code", Bytes(100, 0x55), 1080, nullptr},
    };
    for (const auto& [what, packet, height, refusal] : cases) {
        const char* verdict = screenH264Packet(packet, height);
        EXPECT_STREQ(verdict ? verdict : "admitted", refusal ? refusal : "admitted") << what;
    }
}

/// What the capture gave for a camera's packets before it looked at them: FFmpeg's decoder as it comes, on one thread,
/// and the same conversion to NV12.
std::vector<Bytes> decodedAsBefore(const std::vector<Bytes>& packets, int width, int height)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContextPointer decoder(avcodec_alloc_context3(codec));
    EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
    PacketPointer packet(av_packet_alloc());
    FramePointer picture(av_frame_alloc());
    PixelConverter converter;
    const PixelView::Format nv12{AV_PIX_FMT_NV12, width, height};
    std::vector<Bytes> pictures;
    for (Bytes bytes : packets) {
        bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = bytes.data();
        packet->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
        EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
        while (avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
            Bytes& out = pictures.emplace_back(PixelView::byteCount(nv12, width));
            EXPECT_TRUE(converter.convert(PixelView::of(*picture), PixelView::of(out.data(), nv12, width)));
        }
    }
    return pictures;
}

// Cameras that cut their pictures into slices, up to one a row of macroblocks, stream as before, to the byte.
TEST(H264PacketScreen, GenuinePicturesOfManySlicesDecodeAsBefore)
{
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    constexpr int kPictures = 6;
    const struct {
        const char* what;
        const char* options;
    } cameras[] = {
        {"one slice", ""},
        {"four slices, with arithmetic coding and the deblocking filter", "slices=4:cabac=1:deblock=1"},
        {"a slice a row", "slice-max-mbs=80:deblock=1"},
    };
    for (const auto& [what, options] : cameras) {
        SCOPED_TRACE(what);
        test::H264Camera camera(kWidth, kHeight, options);
        std::vector<Bytes> packets;
        for (int picture = 0; picture < kPictures; ++picture)
            packets.push_back(camera.packetOf(4 * picture));
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open({.subtype = subtype::kH264, .size = {kWidth, kHeight}}, {}), status::kOk);
        BufferPool pool;
        const std::vector<Bytes> before = decodedAsBefore(packets, kWidth, kHeight);
        ASSERT_EQ(before.size(), packets.size());
        for (int picture = 0; picture < kPictures; ++picture) {
            const auto frame = decoder.decode(pool.copy(packets[picture]));
            const char* verdict = screenH264Packet(packets[picture], kHeight);
            ASSERT_TRUE(frame) << "picture " << picture << ": " << (verdict ? verdict : "decoded as nothing");
            EXPECT_TRUE(std::ranges::equal(frame->bytes(), before[picture])) << "picture " << picture;
        }
    }
}

// A slice that claims the rest of its picture takes a few bytes, and FFmpeg's decoder runs each on to the end unless
// it knows where the next begins: 1,001 of them held it for 0.6 to 2 s at 1080p. Each crafted packet here
// either is dropped for its reason or decodes within three genuine pictures of its size, as the capture thread
// counts processor time; a genuine P picture of the same stream is the measure.
TEST(H264PacketScreen, CraftedPacketsAreDroppedOrCostAtMostThreeGenuinePictures)
{
    constexpr int kGenuinePictures = 3;
    const test::LogCapture log;
    const struct {
        int width;
        int height;
    } sizes[] = {{1920, 1080}, {3840, 2160}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const test::H264Scene scene = test::sceneOf(width, height);
        const MediaType type{.subtype = subtype::kH264, .size = {std::uint32_t(width), std::uint32_t(height)}};
        Nv12Decoder decoder;
        BufferPool pool;
        std::shared_ptr<PooledBuffer> picture;
        // The least of a few tries, as a busy machine only ever adds, of decoding `last` after `before`.
        const auto cost = [&](std::span<const Bytes> before, const Bytes& last, int tries) {
            auto least = std::chrono::nanoseconds::max();
            for (int attempt = 0; attempt < tries; ++attempt) {
                EXPECT_EQ(decoder.open(type, {}), status::kOk);
                for (const Bytes& packet : before)
                    EXPECT_TRUE(decoder.decode(pool.copy(packet)));
                const auto packet = pool.copy(last);
                const auto start = threadCpuTime();
                picture = decoder.decode(packet);
                least = std::min(least, threadCpuTime() - start);
            }
            return least;
        };
        const auto genuine = cost(std::span(scene.lead).first(1), scene.moving, 3);
        ASSERT_TRUE(picture);

        for (const test::CraftedH264Packet& crafted : test::craftedPackets(scene, width, height)) {
            const auto spent =
                cost(std::span(scene.lead).first(scene.lead.size() - 1), crafted.packet, crafted.refusal ? 1 : 2);
            EXPECT_LE(spent, kGenuinePictures * genuine)
                << crafted.what << ": " << spent.count() / 1e6 << " ms against " << genuine.count() / 1e6 << " ms";
            // The warning that gives the reason is throttled, so the reason of each is read here.
            EXPECT_EQ(picture == nullptr, crafted.refusal != nullptr) << crafted.what;
            const char* verdict = screenH264Packet(crafted.packet, height);
            EXPECT_STREQ(verdict ? verdict : "admitted", crafted.refusal ? crafted.refusal : "admitted")
                << crafted.what;
        }
    }
    // The first drop says why.
    EXPECT_TRUE(log.contains("dropped a packet reason=too_many_slices bytes="));
}

} // namespace
} // namespace rerovo_vuz::platform
