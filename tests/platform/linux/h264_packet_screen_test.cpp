#include "platform/linux/h264_packet_screen.h"

#include "platform/linux/nv12_decoder.h"
#include "platform/linux/pixel_converter.h"
#include "support/child_cost.h"
#include "support/h264_packets.h"
#include "support/log_capture.h"
#include "support/test_clock.h"
#include "support/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <sstream>
#include <string>

namespace rerovo_vuz::platform {
namespace {

using test::Bytes;
using test::nal;
using test::ue;
using test::operator+;
using test::processCpuTime;

Bytes times(const Bytes& unit, int count)
{
    Bytes packet;
    for (int copy = 0; copy < count; ++copy)
        packet = std::move(packet) + unit;
    return packet;
}

std::string bits(std::uint32_t value, int count)
{
    std::string text;
    for (int bit = count - 1; bit >= 0; --bit)
        text += value >> bit & 1 ? '1' : '0';
    return text;
}

/// A stream's sequence parameter set, as a camera of the baseline profile writes it.
struct Sequence {
    std::uint32_t id = 0;
    int width = 1920;
    int height = 1080;
    std::uint32_t level = 40;
    std::uint32_t references = 1;
    /// In the usability information.
    std::optional<std::uint32_t> reorder;
    /// Pictures may be fields.
    bool fields = false;
    /// Cropped by as many on the left and on the right.
    std::optional<std::uint32_t> crop;
    /// For the high profile: the chroma format, and the depths of luma and of chroma.
    std::optional<std::array<std::uint32_t, 3>> high;
    bool separatePlanes = false;
    /// How many buffers the timing model in the usability information describes.
    std::optional<std::uint32_t> buffers;

    Bytes unit() const
    {
        const auto macroblocks = [](int pixels) { return static_cast<std::uint32_t>((pixels + 15) / 16); };
        const std::uint32_t rows = fields ? macroblocks(height) / 2 : macroblocks(height);
        std::string vui = "0";
        if (reorder)
            vui = "1"
                  "00000000"
                  "1"
                  "1"
                + ue(0) + ue(0) + ue(16) + ue(16) + ue(*reorder) + ue(std::max(*reorder, references));
        if (buffers) {
            std::string timing = ue(*buffers - 1) + bits(0, 8);
            for (std::uint32_t buffer = 0; buffer < *buffers; ++buffer)
                timing += ue(0) + ue(0) + "0";
            vui = "1"
                  "00000"
                  "1"
                + timing + bits(0, 20)
                + "0"
                  "0"
                  "0"
                  "0";
        }
        std::string format;
        if (high) {
            const auto& [chroma, luma, chromaDepth] = *high;
            format = ue(chroma) + (chroma == 3 ? (separatePlanes ? "1" : "0") : "") + ue(luma - 8) + ue(chromaDepth - 8)
                   + "0" + "0";
        }
        const std::string cropping = crop ? "1" + ue(*crop) + ue(*crop) + ue(0) + ue(0) : "0";
        return nal(0x67, bits(high ? 100 : 66, 8) + bits(0, 8) + bits(level, 8) + ue(id) + format + ue(0) + ue(2)
                             + ue(references) + "0" + ue(macroblocks(width) - 1) + ue(rows - 1) + (fields ? "00" : "1")
                             + "1" + cropping + vui);
    }
};

/// A picture set of the sequence set `sequence`, with the quantiser of chroma moved by `chromaOffset`.
Bytes pictureSet(std::uint32_t sequence, std::uint32_t chromaOffset = 0)
{
    return nal(0x68, ue(0) + ue(sequence) + "0" + "0" + ue(0) + ue(0) + ue(0) + "0" + "00" + ue(0) + ue(0)
                         + ue(2 * chromaOffset - (chromaOffset > 0 ? 1 : 0)) + "000");
}

const Bytes kPictureSet = pictureSet(0);

/// A slice of a stream of four-bit frame numbers. Its type is P, or I for the first picture.
Bytes slice(std::uint32_t first, bool idr = false)
{
    return nal(idr ? 0x65 : 0x41, ue(first) + ue(idr ? 7 : 5) + ue(0) + bits(0, 4) + (idr ? ue(0) : ""));
}

enum class Field { kTop, kBottom };

/// A slice of a field of a stream whose pictures may be fields.
Bytes slice(std::uint32_t first, Field field)
{
    return nal(0x41, ue(first) + ue(5) + ue(0) + bits(0, 4) + "1" + (field == Field::kBottom ? "1" : "0"));
}

/// A slice of a frame of such a stream.
Bytes frameSlice(std::uint32_t first)
{
    return nal(0x41, ue(first) + ue(5) + ue(0) + bits(0, 4) + "0");
}

/// `count` slices of one picture, each `step` macroblocks on, each after `before`.
Bytes forwards(int count, std::uint32_t step = 1, const Bytes& before = {})
{
    Bytes packet;
    for (int at = 0; at < count; ++at)
        packet = std::move(packet) + before + slice(static_cast<std::uint32_t>(at) * step);
    return packet;
}

/// The screen's verdict, as a text.
std::string verdictOf(const char* refusal)
{
    return refusal ? refusal : "admitted";
}

TEST(H264PacketScreen, AdmitsOnePictureOfFewSlicesAndUnitsFromAStreamThatItsLevelHolds)
{
    const Bytes delimiter = nal(0x09, "111");
    const Bytes prefix = nal(0x6E, "");
    const Bytes first = Sequence{}.unit() + kPictureSet + slice(0, true);
    const Bytes fields = Sequence{.fields = true}.unit() + kPictureSet;
    struct Packet {
        Bytes bytes;
        const char* refusal;
    };
    const struct {
        const char* what;
        int width;
        int height;
        std::vector<Packet> packets;
    } cases[] = {
        {"one slice", 1920, 1080, {{delimiter + slice(0, true), nullptr}}},
        {"68 slices at 1080p", 1920, 1080, {{forwards(68, 120), nullptr}}},
        {"69 slices at 1080p", 1920, 1080, {{forwards(69), "too_many_slices"}}},
        {"45 slices at 720p", 1280, 720, {{forwards(45, 80), nullptr}}},
        {"46 slices at 720p", 1280, 720, {{forwards(46), "too_many_slices"}}},
        {"an IDR slice counts", 1280, 720, {{forwards(45) + slice(45, true), "too_many_slices"}}},
        {"33 other units beside one slice", 1920, 1080, {{times(delimiter, 33) + slice(0), nullptr}}},
        {"34 other units beside one slice", 1920, 1080, {{times(delimiter, 34) + slice(0), "too_many_units"}}},
        {"a prefix before each slice", 1920, 1080, {{forwards(68, 1, prefix) + times(delimiter, 32), nullptr}}},
        {"empty units count", 1920, 1080, {{times(Bytes{0, 0, 1}, 40) + slice(0), "too_many_units"}}},
        {"no start code", 1920, 1080, {{Bytes(100, 0x55), nullptr}}},
        // One picture a packet.
        {"two slices at the top", 1920, 1080, {{slice(0, true) + slice(0, true), "slices_out_of_order"}}},
        {"a slice where the one before began",
         1920,
         1080,
         {{slice(0) + slice(120) + slice(120), "slices_out_of_order"}}},
        {"a slice before the one before", 1920, 1080, {{slice(0) + slice(240) + slice(120), "slices_out_of_order"}}},
        {"the two fields of a frame, each from the top",
         1920,
         1080,
         {{fields + slice(0, Field::kTop) + slice(60, Field::kTop) + slice(0, Field::kBottom)
               + slice(60, Field::kBottom),
           nullptr}}},
        {"the bottom field first", 1920, 1080, {{fields + slice(0, Field::kBottom) + slice(0, Field::kTop), nullptr}}},
        {"two top fields",
         1920,
         1080,
         {{fields + slice(0, Field::kTop) + slice(0, Field::kTop), "slices_out_of_order"}}},
        {"a third field",
         1920,
         1080,
         {{fields + slice(0, Field::kTop) + slice(0, Field::kBottom) + slice(0, Field::kTop), "slices_out_of_order"}}},
        {"a second field that does not start at the top",
         1920,
         1080,
         {{fields + slice(0, Field::kTop) + slice(60, Field::kBottom), "slices_out_of_order"}}},
        {"a frame after a field",
         1920,
         1080,
         {{fields + slice(0, Field::kTop) + frameSlice(0), "slices_out_of_order"}}},
        {"two frames of a stream of fields",
         1920,
         1080,
         {{fields + frameSlice(0) + frameSlice(0), "slices_out_of_order"}}},
        // What the stream asks the decoder to hold: at 1080p, level 4 holds four frames, and level 5.2 sixteen.
        {"as many references as level 4 holds",
         1920,
         1080,
         {{Sequence{.references = 4}.unit() + kPictureSet + slice(0, true), nullptr}, {slice(0), nullptr}}},
        {"one more",
         1920,
         1080,
         {{Sequence{.references = 5}.unit() + kPictureSet + slice(0, true), "too_many_reference_frames"},
          {slice(0), "too_many_reference_frames"},
          {delimiter, nullptr}}},
        {"sixteen at level 5.2",
         1920,
         1080,
         {{Sequence{.level = 52, .references = 16}.unit() + kPictureSet + slice(0, true), nullptr}}},
        {"six at 4K, even at level 6.2",
         3840,
         2160,
         {{Sequence{.width = 3840, .height = 2160, .level = 62, .references = 6}.unit() + kPictureSet + slice(0, true),
           "too_many_reference_frames"}}},
        {"five at 4K",
         3840,
         2160,
         {{Sequence{.width = 3840, .height = 2160, .level = 51, .references = 5, .reorder = 5}.unit() + kPictureSet
               + slice(0, true),
           nullptr}}},
        {"one at a level too low for the size",
         1920,
         1080,
         {{Sequence{.level = 30}.unit() + kPictureSet + slice(0, true), nullptr}}},
        {"a level that does not exist",
         1920,
         1080,
         {{Sequence{.level = 47, .references = 16}.unit() + kPictureSet + slice(0, true), nullptr}}},
        {"reordering more than level 4 holds",
         1920,
         1080,
         {{Sequence{.reorder = 5}.unit() + kPictureSet + slice(0, true), "too_many_reordering_frames"}}},
        {"refused until a new sequence set",
         1920,
         1080,
         {{Sequence{.references = 16}.unit() + kPictureSet + slice(0, true), "too_many_reference_frames"},
          {slice(0), "too_many_reference_frames"},
          {first, nullptr},
          {slice(0), nullptr}}},
        {"a sequence set cut short",
         1920,
         1080,
         {{Bytes(first.begin(), first.begin() + 10), "unreadable_parameters"}, {first, nullptr}}},
        // The screen's sets are the decoder's: only those of packets that it was handed, and only those that it takes.
        {"the sets of a refused packet",
         1920,
         1080,
         {{Sequence{.id = 1, .width = 16, .height = 16}.unit() + Sequence{.id = 2, .references = 16}.unit(),
           "too_many_reference_frames"},
          {Sequence{}.unit() + pictureSet(1) + slice(0, true), "unsupported_parameters"},
          {Sequence{}.unit() + pictureSet(0) + slice(0, true), nullptr}}},
        {"a picture set of a sequence set that the decoder lacks",
         1920,
         1080,
         {{pictureSet(3) + slice(0, true), "unsupported_parameters"}}},
        {"a cropping that leaves a column",
         1920,
         1080,
         {{Sequence{.crop = 479}.unit() + kPictureSet + slice(0, true), nullptr}}},
        {"a cropping that leaves nothing",
         1920,
         1080,
         {{Sequence{.crop = 480}.unit() + kPictureSet + slice(0, true), "unsupported_parameters"}}},
        {"chroma's quantiser moved as far as the decoder takes",
         1920,
         1080,
         {{Sequence{}.unit() + pictureSet(0, 12) + slice(0, true), nullptr}}},
        {"one further",
         1920,
         1080,
         {{Sequence{}.unit() + pictureSet(0, 13) + slice(0, true), "unsupported_parameters"}}},
        // As long as the negotiated size may need, and one byte more.
        {"the longest packet", 640, 480, {{Bytes(1200 * 1024 + 256 * 1024, 0x55), nullptr}}},
        {"one byte longer", 640, 480, {{Bytes(1200 * 1024 + 256 * 1024 + 1, 0x55), "too_large"}}},
    };
    for (const auto& [what, width, height, packets] : cases) {
        SCOPED_TRACE(what);
        H264PacketScreen screen(width, height);
        for (std::size_t at = 0; at < packets.size(); ++at)
            EXPECT_EQ(verdictOf(screen.admit(packets[at].bytes)), verdictOf(packets[at].refusal)) << "packet " << at;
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

// Every kind of stream that a camera or an encoder writes streams as before, to the byte: each profile, with and
// without pictures shown out of order, several slices to one a row, frames of fields, many references, 640x480 to 4K.
TEST(H264PacketScreen, GenuineStreamsDecodeAsBefore)
{
    constexpr int kStep = 4;
    const struct {
        const char* what;
        int width;
        int height;
        test::H264Encoding encoding;
        /// Enough for the decoder to fill the stream's buffer of references.
        int pictures = 12;
    } streams[] = {
        {"a camera's baseline stream", 640, 480, {}},
        {"one slice", 1280, 720, {}},
        {"four slices, with arithmetic coding and the deblocking filter",
         1280,
         720,
         {.options = "slices=4:cabac=1:deblock=1"}},
        {"a slice a row", 1280, 720, {.options = "slice-max-mbs=80:deblock=1"}},
        {"main, with pictures out of order", 1280, 720, {.options = "8x8dct=0", .preset = "fast", .tune = ""}},
        {"high, with a pyramid of pictures out of order", 1920, 1080, {.preset = "medium", .tune = ""}},
        {"high, eight references and weighted prediction", 1280, 720, {.preset = "slower", .tune = ""}},
        {"sixteen references", 1920, 1080, {.options = "ref=16"}, 20},
        {"frames of fields", 1920, 1080, {.options = "interlaced=1"}},
        {"frames of fields, with pictures out of order",
         1280,
         720,
         {.options = "interlaced=1", .preset = "fast", .tune = ""}},
        // The longest packets that an encoder writes: each a picture of noise, kept whole.
        {"lossless", 640, 480, {.options = "qp=0"}, 4},
        {"lossless at 1080p", 1920, 1080, {.options = "qp=0"}, 2},
        {"4K", 3840, 2160, {}},
        {"4K, with pictures out of order", 3840, 2160, {.preset = "veryfast", .tune = ""}, 8},
    };
    for (const auto& [what, width, height, encoding, count] : streams) {
        SCOPED_TRACE(what);
        const std::vector<Bytes> packets = test::H264Camera(width, height, encoding).streamOf(count, kStep);
        const std::vector<Bytes> before = decodedAsBefore(packets, width, height);
        ASSERT_FALSE(before.empty());
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open({.subtype = subtype::kH264, .size = {std::uint32_t(width), std::uint32_t(height)}}, {}),
                  status::kOk);
        H264PacketScreen screen(width, height);
        BufferPool pool;
        std::vector<std::shared_ptr<PooledBuffer>> pictures;
        for (std::size_t at = 0; at < packets.size(); ++at) {
            EXPECT_EQ(verdictOf(screen.admit(packets[at])), "admitted") << "packet " << at;
            if (auto picture = decoder.decode(pool.copy(packets[at])))
                pictures.push_back(std::move(picture));
        }
        ASSERT_EQ(pictures.size(), before.size());
        for (std::size_t at = 0; at < pictures.size(); ++at)
            EXPECT_TRUE(std::ranges::equal(pictures[at]->bytes(), before[at])) << "picture " << at;
    }
}

// A slice that claims the rest of its picture takes a few bytes, and FFmpeg's decoder runs each on to the end unless
// it knows where the next begins: 1,001 of them held it for 0.6 to 2 s at 1080p; 68 slices that each start a new
// picture, 360 ms. Each crafted packet here either is dropped for its reason or decodes within three genuine
// pictures of its size, counting the processor time of the whole process, so that of the decoder's own threads too;
// a genuine P picture of the same stream is the measure.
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
                const auto start = processCpuTime();
                picture = decoder.decode(packet);
                least = std::min(least, processCpuTime() - start);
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
            H264PacketScreen screen(width, height);
            for (const Bytes& packet : scene.lead)
                EXPECT_EQ(screen.admit(packet), nullptr);
            EXPECT_EQ(verdictOf(screen.admit(crafted.packet)), verdictOf(crafted.refusal)) << crafted.what;
        }
    }
    // The first drop says why.
    EXPECT_TRUE(log.contains("dropped a packet reason=too_many_slices bytes="));
}

// A stream may ask its decoder to hold up to sixteen reference frames, and as many more waiting to be shown, or to
// paint film grain into a second picture of each: at 4K, packets of a few bytes after a first picture held 316 MB,
// 577 MB and 973 MB, against 84 MB for a camera's stream. Each such stream is dropped once it asks for more than its
// picture buffer holds, or decodes, and the decoder's memory grows by at most two and a half times what it does for a
// genuine stream of the same size; in a child process for each, measured from a decoder set up alike. Below 4K, the
// highest levels hold sixteen frames, which libx264's slowest presets use: a stream that asks for them is held against
// such an encoder's stream.
TEST(H264PacketScreen, NoStreamMakesTheDecoderHoldMoreThanTwiceAndAHalfAGenuineOne)
{
    constexpr double kMostMemory = 2.5;
    constexpr double kMostCost = 3;
    const struct {
        int width;
        int height;
    } sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const MediaType type{.subtype = subtype::kH264, .size = {std::uint32_t(width), std::uint32_t(height)}};
        Nv12Decoder decoder;
        BufferPool pool;
        // The stages after the capture hold the newest picture.
        std::shared_ptr<PooledBuffer> newest;
        const auto open = [&] { EXPECT_EQ(decoder.open(type, {}), status::kOk); };
        // Says how many pictures came out, why the first packet that was dropped was, and the most processor time
        // that a packet took, in microseconds.
        const auto decodeAll = [&](const std::vector<Bytes>& packets) {
            // Past the throttle of the warning, which tests before this one in the process may have started.
            test::TestClock clock(test::TestClock::Running);
            clock.advance(std::chrono::minutes(1));
            const test::LogCapture log;
            int pictures = 0;
            auto costliest = std::chrono::nanoseconds::zero();
            for (const Bytes& packet : packets) {
                const auto copy = pool.copy(packet);
                const auto start = processCpuTime();
                auto picture = decoder.decode(copy);
                costliest = std::max(costliest, processCpuTime() - start);
                if (picture) {
                    newest = std::move(picture);
                    ++pictures;
                }
            }
            const std::vector<std::string> drops = log.lines("reason=");
            const std::string reason = drops.empty() ? "-" : drops.front().substr(drops.front().find("reason=") + 7);
            return std::to_string(pictures) + " " + reason.substr(0, reason.find(' ')) + " "
                 + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(costliest).count());
        };
        struct Outcome {
            std::int64_t growth;
            int pictures;
            std::string reason;
            double costliestMs;
        };
        const auto measure = [&](const std::vector<Bytes>& packets) {
            const test::ChildCost measured = test::costInChild(open, [&] { return decodeAll(packets); });
            std::istringstream note(measured.note);
            Outcome outcome{.growth = measured.memoryGrowth, .pictures = -1, .costliestMs = 0};
            note >> outcome.pictures >> outcome.reason >> outcome.costliestMs;
            outcome.costliestMs /= 1e3;
            return outcome;
        };
        const Outcome camera = measure(test::genuineStream(width, height));
        ASSERT_GT(camera.growth, 0);
        EXPECT_EQ(camera.reason, "-");
        std::optional<Outcome> encoder;

        for (const test::CraftedH264Stream& crafted : test::craftedStreams(width, height)) {
            SCOPED_TRACE(crafted.what);
            if (crafted.asMuchAsAnEncoderMay && !encoder) {
                encoder = measure(test::genuineStream(width, height, "ref=16"));
                EXPECT_EQ(encoder->reason, "-");
            }
            const Outcome& genuine = crafted.asMuchAsAnEncoderMay ? *encoder : camera;
            const Outcome outcome = measure(crafted.packets);
            ASSERT_GE(outcome.growth, 0);
            EXPECT_LE(outcome.growth, kMostMemory * genuine.growth)
                << "a genuine stream " << genuine.growth / 1e6 << " MB, this one " << outcome.growth / 1e6 << " MB";
            EXPECT_EQ(outcome.reason, crafted.refusal ? crafted.refusal : "-");
            if (!crafted.refusal) {
                EXPECT_EQ(outcome.pictures, std::ssize(crafted.packets) - crafted.delayed);
            }
            // The first picture of both costs the most, unless another packet of the crafted one costs more.
            EXPECT_LE(outcome.costliestMs, kMostCost * genuine.costliestMs)
                << "the costliest packet " << outcome.costliestMs << " ms, a genuine one's " << genuine.costliestMs
                << " ms";
        }
    }
}

// The decoder parses every message of a packet, and keeps a buffer beside the picture for many kinds: 40,000 empty
// user data messages beside a genuine P picture cost it 17 times the picture at 640x480, and 32 units of 60,000 grew
// memory by 1.1 GB. Beside a genuine P picture, messages of every kind, by the million, either get the packet dropped
// for its reason, or cost at most six genuine P pictures and 5 ms of the whole process's processor time, and grow it
// by at most six frames of the negotiated size; in a child process for each.
TEST(H264PacketScreen, MessagesBesideAPictureCostAtMostSixGenuinePictures)
{
    constexpr int kGenuinePictures = 6;
    constexpr auto kBeside = std::chrono::milliseconds(5);
    const struct {
        int width;
        int height;
    } sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const test::H264Scene scene = test::sceneOf(width, height);
        const MediaType type{.subtype = subtype::kH264, .size = {std::uint32_t(width), std::uint32_t(height)}};
        Nv12Decoder decoder;
        BufferPool pool;
        std::shared_ptr<PooledBuffer> packet;
        // Set up in the child before it is measured, with its copy of the packet.
        const auto cost = [&](std::span<const Bytes> lead, const Bytes& last) {
            const auto before = [&] {
                EXPECT_EQ(decoder.open(type, {}), status::kOk);
                for (const Bytes& earlier : lead)
                    EXPECT_TRUE(decoder.decode(pool.copy(earlier)));
                packet = pool.copy(last);
            };
            test::ChildCost least;
            for (int attempt = 0; attempt < 3; ++attempt) {
                const test::ChildCost measured = test::costInChild(before, [&] {
                    // Past the throttle of the warning, which tests before this one in the process may have started.
                    test::TestClock clock(test::TestClock::Running);
                    clock.advance(std::chrono::minutes(1));
                    const test::LogCapture log;
                    if (decoder.decode(packet))
                        return std::string("picture");
                    const std::vector<std::string> drops = log.lines("reason=");
                    return drops.empty() ? std::string("none") : drops.front().substr(drops.front().find("reason="));
                });
                if (attempt == 0 || measured.processor < least.processor)
                    least.processor = measured.processor;
                if (attempt == 0 || measured.memoryGrowth < least.memoryGrowth)
                    least.memoryGrowth = measured.memoryGrowth;
                least.note = measured.note;
            }
            return least;
        };
        // The same picture after the same one, with and without its messages.
        const std::span<const Bytes> first = std::span(scene.lead).first(1);
        const test::ChildCost genuine = cost(first, scene.moving);
        ASSERT_EQ(genuine.note, "picture");
        const std::int64_t frame = std::int64_t{width} * height * 3 / 2;

        for (const test::CraftedH264Packet& crafted : test::craftedMessages(scene, width, height)) {
            SCOPED_TRACE(crafted.what);
            H264PacketScreen screen(width, height);
            EXPECT_EQ(screen.admit(first.front()), nullptr);
            EXPECT_EQ(verdictOf(screen.admit(crafted.packet)), verdictOf(crafted.refusal));
            const test::ChildCost spent = cost(first, crafted.packet);
            ASSERT_TRUE(spent.measured());
            EXPECT_EQ(spent.note.substr(0, spent.note.find(' ')),
                      crafted.refusal ? "reason=" + std::string(crafted.refusal) : "picture");
            EXPECT_LE(spent.processor, kGenuinePictures * genuine.processor + kBeside)
                << spent.processor.count() / 1e6 << " ms against " << genuine.processor.count() / 1e6 << " ms";
            EXPECT_LE(spent.memoryGrowth, kGenuinePictures * frame) << spent.memoryGrowth / 1e6 << " MB";
        }
    }
}

// The decoder is handed of a genuine packet's messages all that it reads: x264's name, film grain and a recovery
// point reach it as they were, and leave on the picture what they did, while user data that names no encoder and a
// message of a type that it does not read are left out.
TEST(H264PacketScreen, HandsTheDecoderTheMessagesThatItReads)
{
    // The first picture of a camera's stream, without the messages that libx264 puts before it.
    Bytes picture;
    {
        const Bytes first = test::H264Camera(640, 480).packetOf(0);
        for (H264StartCode code = findStartCode(first, 0); code.length != 0;) {
            const std::size_t from = code.position;
            const std::size_t header = from + code.length;
            code = findStartCode(first, header);
            if ((first[header] & 0x1F) != 6)
                picture = std::move(picture)
                        + Bytes(first.begin() + std::ptrdiff_t(from), first.begin() + std::ptrdiff_t(code.position));
        }
    }
    const Bytes named = test::messageUnit(
        5, test::emptyUserData() + Bytes{'x', '2', '6', '4', ' ', '-', ' ', 'c', 'o', 'r', 'e', ' ', '1', '5', '0'}, 1);
    const Bytes grain = test::filmGrainMessage();
    const Bytes recovery = test::messageUnit(6, {0x80}, 1);
    const Bytes unread = test::messageUnit(5, test::emptyUserData(), 3) + test::messageUnit(200, {1, 2, 3}, 1);
    const struct {
        const char* what;
        Bytes messages;
        /// What the decoder is handed of them.
        Bytes handed;
    } cases[] = {
        {"what the decoder reads", named + grain + recovery, named + grain + recovery},
        {"what it does not", unread, {}},
        {"both, in several units", test::messageUnit(5, test::emptyUserData(), 2) + named + unread + grain,
         named + grain},
        {"each kind once", recovery + recovery + grain + grain + named + named, recovery + grain + named},
        {"behind escaped zeros that it does not read, in the same unit",
         test::messageUnit({{5, Bytes(40, 0)}, {200, Bytes(300, 0)}, {6, {0x80}}}), recovery},
    };
    // The kinds of what FFmpeg's decoder leaves beside the picture, less the user data, and the picture's flags.
    struct Described {
        std::vector<int> kinds;
        int userData = 0;
        int flags = 0;
        bool operator==(const Described&) const = default;
    };
    const auto describe = [](H264Bytes bytes) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        CodecContextPointer decoder(avcodec_alloc_context3(codec));
        decoder->export_side_data |= AV_CODEC_EXPORT_DATA_FILM_GRAIN;
        EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
        PacketPointer packet(av_packet_alloc());
        FramePointer decoded(av_frame_alloc());
        Bytes padded(bytes.begin(), bytes.end());
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        packet->data = padded.data();
        packet->size = static_cast<int>(bytes.size());
        EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
        EXPECT_GE(avcodec_receive_frame(decoder.get(), decoded.get()), 0);
        Described described{.flags = decoded->flags};
        for (int at = 0; at < decoded->nb_side_data; ++at) {
            const AVFrameSideDataType kind = decoded->side_data[at]->type;
            if (kind == AV_FRAME_DATA_SEI_UNREGISTERED)
                ++described.userData;
            else
                described.kinds.push_back(kind);
        }
        return described;
    };
    for (const auto& [what, messages, handed] : cases) {
        SCOPED_TRACE(what);
        H264PacketScreen screen(640, 480);
        const Bytes packet = messages + picture;
        ASSERT_EQ(screen.admit(packet), nullptr);
        const H264Bytes given = screen.forDecoder();
        EXPECT_EQ(Bytes(given.begin(), given.end()), handed + picture);
        // Side by side with the decoder handed the whole packet: the same but for the user data that names no encoder.
        Described whole = describe(packet);
        const Described kept = describe(given);
        EXPECT_EQ(kept.userData, std::ranges::search(handed, named).empty() ? 0 : 1);
        whole.userData = kept.userData;
        EXPECT_EQ(kept, whole);
    }
}

// The decoder's slice threads only give it room to hold several slices: a packet's whole cost falls on the thread that
// hands it over, where the capture counts it, and other cameras' threads are not held up.
TEST(H264PacketScreen, SpendsAPacketsWholeCostOnTheCallingThread)
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    const test::H264Scene scene = test::sceneOf(kWidth, kHeight);
    std::vector<Bytes> packets = test::H264Camera(kWidth, kHeight, "slices=8").streamOf(6, 4);
    for (const test::CraftedH264Packet& crafted : test::craftedPackets(scene, kWidth, kHeight)) {
        if (!crafted.refusal)
            packets.push_back(crafted.packet);
    }
    Nv12Decoder decoder;
    BufferPool pool;
    ASSERT_EQ(decoder.open({.subtype = subtype::kH264, .size = {kWidth, kHeight}}, {}), status::kOk);
    auto onThisThread = std::chrono::nanoseconds::zero();
    auto inAll = std::chrono::nanoseconds::zero();
    int pictures = 0;
    for (const Bytes& bytes : packets) {
        const auto packet = pool.copy(bytes);
        const auto thread = test::threadCpuTime();
        const auto process = processCpuTime();
        pictures += decoder.decode(packet) ? 1 : 0;
        inAll += processCpuTime() - process;
        onThisThread += test::threadCpuTime() - thread;
    }
    EXPECT_GE(pictures, 6);
    // Whatever the process spends beside, waking threads that have nothing to do.
    EXPECT_LE(inAll - onThisThread, inAll / 20 + std::chrono::milliseconds(1))
        << "on this thread " << onThisThread.count() / 1e6 << " ms of " << inAll.count() / 1e6 << " ms";
}

// libx264 chooses the level that its references need at a size: at 4K, five of them are level 5.1, which the decoder
// holds, and six are level 6, which holds four times the frames of 4K that a camera needs.
TEST(H264PacketScreen, TakesX264At4KUpToFiveReferences)
{
    const struct {
        const char* options;
        const char* refusal;
    } cases[] = {{"ref=5", nullptr}, {"ref=6", "too_many_reference_frames"}};
    for (const auto& [options, refusal] : cases) {
        SCOPED_TRACE(options);
        H264PacketScreen screen(3840, 2160);
        EXPECT_EQ(verdictOf(screen.admit(test::H264Camera(3840, 2160, options).packetOf(0))), verdictOf(refusal));
    }
}

/// The units of a packet, behind their start codes.
std::vector<Bytes> unitsOf(const Bytes& packet)
{
    std::vector<Bytes> units;
    for (H264StartCode code = findStartCode(packet, 0); code.length != 0;) {
        const std::size_t begin = code.position + code.length;
        code = findStartCode(packet, begin);
        units.emplace_back(packet.begin() + std::ptrdiff_t(begin), packet.begin() + std::ptrdiff_t(code.position));
    }
    return units;
}

// The screen's copy of the decoder's sets takes what FFmpeg's decoder takes, side by side with it. A set that the
// decoder refuses leaves it with the one it had, so that a camera's next picture decodes as before; a set that it takes
// changes that picture, a sequence set once a picture set comes after it.
TEST(H264DecoderSets, TakeTheSetsThatTheDecoderTakes)
{
    const std::vector<Bytes> stream = test::H264Camera(640, 480).streamOf(2, 4);
    Bytes genuineSequence;
    Bytes genuinePictureSet;
    for (const Bytes& unit : unitsOf(stream[0])) {
        if ((unit[0] & 0x1F) == 7)
            genuineSequence = unit;
        if ((unit[0] & 0x1F) == 8)
            genuinePictureSet = unit;
    }
    ASSERT_FALSE(genuineSequence.empty() || genuinePictureSet.empty());
    const Bytes startCode{0, 0, 0, 1};
    // The camera's second picture, after its first and `between`, as FFmpeg's decoder gives it.
    const auto secondPicture = [&](const Bytes& between) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        CodecContextPointer decoder(avcodec_alloc_context3(codec));
        decoder->log_level_offset = AV_LOG_TRACE;
        EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
        PacketPointer packet(av_packet_alloc());
        FramePointer picture(av_frame_alloc());
        Bytes last;
        for (const Bytes* bytes : {&stream[0], &between, &stream[1]}) {
            Bytes padded = *bytes;
            padded.resize(bytes->size() + AV_INPUT_BUFFER_PADDING_SIZE);
            packet->data = padded.data();
            packet->size = static_cast<int>(bytes->size());
            if (bytes->empty() || avcodec_send_packet(decoder.get(), packet.get()) < 0)
                continue;
            while (avcodec_receive_frame(decoder.get(), picture.get()) >= 0) {
                last.assign(picture->data[0],
                            picture->data[0] + std::ptrdiff_t(picture->linesize[0]) * picture->height);
                last.push_back(static_cast<std::uint8_t>(picture->width / 16));
            }
        }
        return last;
    };
    const Bytes asBefore = secondPicture({});
    ASSERT_FALSE(asBefore.empty());

    const struct {
        const char* what;
        Sequence sequence;
    } sequences[] = {
        {"another size", {.width = 16, .height = 16}},
        {"a cropping that leaves a column", {.width = 16, .height = 16, .crop = 3}},
        {"a cropping that leaves nothing", {.width = 16, .height = 16, .crop = 4}},
        {"high, in 4:2:0", {.width = 16, .height = 16, .high = std::array<std::uint32_t, 3>{1, 8, 8}}},
        {"luma and chroma of different depths",
         {.width = 16, .height = 16, .high = std::array<std::uint32_t, 3>{1, 8, 9}}},
        {"a depth that the decoder does not decode",
         {.width = 16, .height = 16, .high = std::array<std::uint32_t, 3>{1, 11, 11}}},
        {"separate colour planes",
         {.width = 16, .height = 16, .high = std::array<std::uint32_t, 3>{3, 8, 8}, .separatePlanes = true}},
        {"32 buffers in the timing model", {.width = 16, .height = 16, .buffers = 32}},
        {"33", {.width = 16, .height = 16, .buffers = 33}},
    };
    for (const auto& [what, sequence] : sequences) {
        SCOPED_TRACE(what);
        H264DecoderSets sets;
        ASSERT_EQ(sets.readSequence(genuineSequence), nullptr);
        const Bytes unit = sequence.unit();
        const bool taken = sets.readSequence(H264Bytes(unit).subspan(4)) == nullptr;
        EXPECT_EQ(taken, secondPicture(unit + startCode + genuinePictureSet) != asBefore);
    }

    const struct {
        const char* what;
        Bytes pictureSet;
    } pictureSets[] = {
        {"chroma's quantiser moved as far as the decoder takes", pictureSet(0, 12)},
        {"one further", pictureSet(0, 13)},
        {"of a sequence set that the decoder does not hold", pictureSet(3, 12)},
    };
    for (const auto& [what, unit] : pictureSets) {
        SCOPED_TRACE(what);
        H264DecoderSets sets;
        ASSERT_EQ(sets.readSequence(genuineSequence), nullptr);
        ASSERT_EQ(sets.readPictureSet(genuinePictureSet), nullptr);
        const bool taken = sets.readPictureSet(H264Bytes(unit).subspan(4)) == nullptr;
        EXPECT_EQ(taken, secondPicture(unit) != asBefore);
    }
}

} // namespace
} // namespace rerovo_vuz::platform
