#include "platform/linux/jpeg_nv12_decoder.h"

#include "platform/linux/ffmpeg.h"
#include "platform/linux/jpeg_admission.h"
#include "platform/linux/limited_range_kernels.h"
#include "platform/linux/nv12_decoder.h"
#include "platform/linux/pixel_converter.h"
#include "support/jpeg_pictures.h"
#include "support/log_capture.h"
#include "support/thread_time.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/pixdesc.h>
}
#include <malloc.h>
#include <opencv2/core.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

struct Case {
    AVPixelFormat layout;
    bool fullRange;
    int width;
    int height;
    /// FFmpeg's scaler resamples the chroma of 37 rows of 4:2:2 into 19 rows, where we take the mean of each pair and
    /// let the last row stand alone: there, only the luma is compared.
    bool chromaAsBefore = true;
};

using test::threadCpuTime;

/// FFmpeg's vector code may write a little past the end of a picture.
constexpr std::size_t kSpare = 64;

/// NV12 whose chroma rows hold a whole number of pairs, as an odd width needs.
struct Nv12 {
    Nv12(int width, int height)
        : width(width)
        , height(height)
        , bytes(std::size_t(width) * height + std::size_t(chromaStride()) * ((height + 1) / 2) + kSpare)
    {
    }

    int chromaStride() const { return (width + 1) / 2 * 2; }

    PixelView view()
    {
        return {{AV_PIX_FMT_NV12, width, height},
                {bytes.data(), bytes.data() + std::ptrdiff_t{width} * height},
                {width, chromaStride()}};
    }

    int width;
    int height;
    std::vector<std::uint8_t> bytes;
};

/// A smooth picture with noise on it, so that the blocks have detail to lose.
FramePointer pictureOf(const Case& sample)
{
    FramePointer frame(av_frame_alloc());
    frame->format = sample.layout;
    frame->width = sample.width;
    frame->height = sample.height;
    frame->color_range = sample.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    cv::RNG noise(sample.width * 1000 + sample.height);
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(sample.layout);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? sample.height : AV_CEIL_RSHIFT(sample.height, layout->log2_chroma_h);
        const int columns = plane == 0 ? sample.width : AV_CEIL_RSHIFT(sample.width, layout->log2_chroma_w);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                const int smooth = plane == 0 ? 255 * x / columns : 255 * y / rows;
                frame->data[plane][y * frame->linesize[plane] + x] =
                    static_cast<std::uint8_t>(std::clamp(smooth + noise.uniform(-20, 20), 0, 255));
            }
        }
    }
    return frame;
}

/// As a camera would send it: FFmpeg's encoder marks a limited-range picture with a comment.
std::vector<std::uint8_t> jpegOf(const Case& sample)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    CodecContextPointer encoder(avcodec_alloc_context3(codec));
    encoder->width = sample.width;
    encoder->height = sample.height;
    encoder->pix_fmt = sample.layout;
    encoder->color_range = sample.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    encoder->time_base = {1, 30};
    encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    EXPECT_GE(avcodec_open2(encoder.get(), codec, nullptr), 0);
    FramePointer picture = pictureOf(sample);
    picture->quality = 3 * FF_QP2LAMBDA;
    PacketPointer packet(av_packet_alloc());
    EXPECT_GE(avcodec_send_frame(encoder.get(), picture.get()), 0);
    EXPECT_GE(avcodec_receive_packet(encoder.get(), packet.get()), 0);
    return {packet->data, packet->data + packet->size};
}

/// What the library did before it had a decoder of its own for JPEG: FFmpeg's decoder and its scaler.
Nv12 decodedByFfmpeg(std::vector<std::uint8_t> jpeg, int width, int height)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    CodecContextPointer decoder(avcodec_alloc_context3(codec));
    EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
    PacketPointer packet(av_packet_alloc());
    packet->data = jpeg.data();
    packet->size = static_cast<int>(jpeg.size());
    FramePointer picture(av_frame_alloc());
    EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
    EXPECT_GE(avcodec_receive_frame(decoder.get(), picture.get()), 0);
    Nv12 nv12(width, height);
    PixelConverter converter;
    EXPECT_TRUE(converter.convert(PixelView::of(*picture), nv12.view()));
    return nv12;
}

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int largest = 0;
    for (std::size_t index = 0; index < std::min(a.size(), b.size()); ++index)
        largest = std::max(largest, std::abs(a[index] - b[index]));
    return largest;
}

TEST(JpegNv12Decoder, DecodesWhatCamerasSendAsFfmpegAndItsScalerDidWithinOne)
{
    const Case cases[] = {
        {AV_PIX_FMT_YUVJ422P, true, 1920, 1080},    {AV_PIX_FMT_YUVJ420P, true, 640, 480},
        {AV_PIX_FMT_YUV422P, false, 320, 240},      {AV_PIX_FMT_YUV420P, false, 176, 144},
        {AV_PIX_FMT_YUVJ422P, true, 99, 37, false}, {AV_PIX_FMT_YUVJ420P, true, 45, 23},
        {AV_PIX_FMT_YUV422P, false, 33, 20},        {AV_PIX_FMT_YUV420P, false, 17, 9},
    };
    JpegNv12Decoder decoder;
    for (const Case& sample : cases) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(sample.layout) << " " << sample.width << " x "
                                        << sample.height);
        const std::vector<std::uint8_t> jpeg = jpegOf(sample);
        const Nv12 before = decodedByFfmpeg(jpeg, sample.width, sample.height);
        Nv12 ours(sample.width, sample.height);
        ASSERT_EQ(decoder.decode(jpeg, sample.width, sample.height, sample.fullRange, ours.bytes.data()),
                  JpegNv12Decoder::Result::kDecoded);
        const std::size_t compared =
            sample.chromaAsBefore ? ours.bytes.size() : std::size_t(sample.width) * sample.height;
        EXPECT_LE(largestDifference({ours.bytes.begin(), ours.bytes.begin() + compared}, before.bytes), 1);
    }
}

TEST(JpegNv12Decoder, DeclinesOtherLayoutsAndSizesAndStopsAtDamage)
{
    using Result = JpegNv12Decoder::Result;
    const Case full{AV_PIX_FMT_YUVJ444P, true, 64, 48};
    const std::vector<std::uint8_t> jpeg = jpegOf({AV_PIX_FMT_YUVJ422P, true, 64, 48});
    std::vector<std::uint8_t> extraneous(jpeg.begin(), jpeg.end() - 2);
    extraneous.resize(extraneous.size() + 100, 0);
    extraneous.insert(extraneous.end(), {0xFF, 0xD9});
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        Result result;
        int height = 48;
    } cases[] = {
        {"4:4:4", jpegOf(full), Result::kDeclined},
        {"another size", jpeg, Result::kDeclined, 46},
        {"cut short", {jpeg.begin(), jpeg.begin() + jpeg.size() / 2}, Result::kDamaged},
        // Without the chroma components that the layout is read from.
        {"grey", test::libjpegPicture(64, 48, 1), Result::kDeclined},
        {"two components", test::libjpegPicture(64, 48, 2), Result::kDeclined},
        // As some cameras send their pictures: these are whole.
        {"no end marker", {jpeg.begin(), jpeg.end() - 2}, Result::kDecoded},
        {"bytes before the end marker", extraneous, Result::kDecoded},
    };
    JpegNv12Decoder decoder;
    Nv12 nv12(64, 48);
    for (const auto& [what, picture, result, height] : cases) {
        EXPECT_EQ(decoder.decode(picture, 64, height, true, nv12.bytes.data()), result) << what;
        EXPECT_EQ(decoder.decode(jpeg, 64, 48, true, nv12.bytes.data()), Result::kDecoded) << "after " << what;
    }

    // A camera whose pictures this decoder turns down still streams, through FFmpeg's.
    const MediaType type{.subtype = subtype::kMjpg, .size = {64, 48}, .rate = {30}};
    Nv12Decoder stream;
    ASSERT_EQ(stream.open(type, {}), status::kOk);
    BufferPool pool;
    const auto frame = stream.decode(pool.copy(jpegOf(full)));
    ASSERT_TRUE(frame);
    const Nv12 before = decodedByFfmpeg(jpegOf(full), 64, 48);
    EXPECT_TRUE(std::equal(before.bytes.begin(), before.bytes.end(), frame->bytes().begin()));
}

// A progressive picture may repeat a scan any number of times, and each repeat costs a decoder a pass over the whole
// picture: with 10,000 repeats, libjpeg took 10 s or more and FFmpeg's decoder another 3. FFmpeg's decoder also clears
// the whole picture at each progressive frame header, and it reads on for markers inside a segment that it does not
// know, where the repeats can hide. Now libjpeg stops at its first warning, and neither decoder gets a picture of so
// many passes. Either road must refuse it within a frame time or two, which the 100 ms here leave room for: what is
// left is libjpeg's decoding of the picture's own ten scans, some 20 to 45 ms here, and a walk over the bytes. Both
// roads decode on the calling thread, so it is that thread's processor time that counts, which other work on a busy
// machine leaves alone; before, each try took seconds of it.
TEST(JpegNv12Decoder, APictureOfEndlessScansIsRefusedWithinAFrameTimeOrTwo)
{
    constexpr auto kFrameTimeOrTwo = std::chrono::milliseconds(100);
    constexpr int kWidth = 3840;
    constexpr int kHeight = 2160;
    const test::LogCapture log;
    const std::vector<std::uint8_t> progressive = test::libjpegPicture(kWidth, kHeight, 3, true);
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
    } pictures[] = {
        {"repeated scans", test::withRepeatedScans(progressive, test::kBlueRefinementScan, 10'000)},
        {"repeated scans inside segments", test::withScansInSegments(progressive, test::kBlueRefinementScan, 10'000)},
        {"a repeated frame header", test::withRepeatedFrameHeader(progressive, 2'000)},
    };
    Nv12 nv12(kWidth, kHeight);
    JpegNv12Decoder direct;
    Nv12Decoder stream;
    ASSERT_EQ(stream.open({.subtype = subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}}, {}), status::kOk);
    BufferPool pool;

    for (const auto& [what, jpeg] : pictures) {
        const auto packet = pool.copy(jpeg);
        const struct {
            const char* road;
            std::function<bool()> decode;
        } roads[] = {
            {"libjpeg",
             [&] {
                 return direct.decode(jpeg, kWidth, kHeight, true, nv12.bytes.data())
                     == JpegNv12Decoder::Result::kDecoded;
             }},
            {"the stream's, through either decoder", [&] { return stream.decode(packet) != nullptr; }},
        };
        for (const auto& [road, decode] : roads) {
            const auto start = threadCpuTime();
            EXPECT_FALSE(decode()) << what << ", " << road;
            EXPECT_LT(threadCpuTime() - start, kFrameTimeOrTwo) << what << ", " << road;
        }
    }
    // The warning is throttled: the first drop says why.
    EXPECT_TRUE(log.contains("reason=too_many_scans bytes=" + std::to_string(pictures[0].jpeg.size())));
}

// FFmpeg's decoder gets a picture without the segments that only describe it: what it makes of what is left must be
// what it made of the whole, for a limited-range and a full-range picture, and with each segment that it paints by.
TEST(JpegNv12Decoder, FfmpegMakesTheSameSamplesWithoutTheDescriptions)
{
    const auto segment = [](std::uint8_t marker, std::string_view body) {
        return test::segment(marker, std::vector<std::uint8_t>(body.begin(), body.end()));
    };
    const std::vector<std::uint8_t> exif = test::selfReferringExif(3);
    const std::vector<std::uint8_t> note = segment(0xFE, "a camera's note");
    const std::vector<std::uint8_t> profile = segment(0xE2, std::string_view("ICC_PROFILE\0\x01\x01", 14));
    const struct {
        const char* what;
        Case sample;
        std::vector<std::uint8_t> kept;
    } cases[] = {
        {"limited range", {AV_PIX_FMT_YUV444P, false, 64, 48}, {}},
        {"full range", {AV_PIX_FMT_YUVJ444P, true, 64, 48}, {}},
        {"interlaced fields",
         {AV_PIX_FMT_YUVJ444P, true, 64, 48},
         segment(0xE0, std::string_view("AVI1\x01\0\0\0", 8))},
        {"RGB by Adobe's transform",
         {AV_PIX_FMT_YUVJ444P, true, 64, 48},
         segment(0xEE, std::string_view("Adobe\0\x64\0\0\0\0\0", 12))},
        {"a flipping encoder's comment",
         {AV_PIX_FMT_YUVJ444P, true, 64, 48},
         segment(0xFE, std::string_view("Metasoft MJPEG Codec\0", 21))},
    };
    BufferPool pool;
    for (const auto& [what, sample, kept] : cases) {
        SCOPED_TRACE(what);
        std::vector<std::uint8_t> segments = kept;
        for (const auto* description : {&exif, &note, &profile})
            segments.insert(segments.end(), description->begin(), description->end());
        const std::vector<std::uint8_t> jpeg = test::withSegments(jpegOf(sample), segments);
        ASSERT_FALSE(admitJpeg(jpeg, 64, 48).metadata.empty());
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open({.subtype = subtype::kMjpg, .size = {64, 48}, .rate = {30}}, {}), status::kOk);
        const auto frame = decoder.decode(pool.copy(jpeg));
        ASSERT_TRUE(frame);
        const Nv12 whole = decodedByFfmpeg(jpeg, 64, 48);
        EXPECT_TRUE(std::equal(frame->bytes().begin(), frame->bytes().end(), whole.bytes.begin()));
    }
}

/// FNV-1a: a fingerprint of a whole picture, so that a test can hold it bit for bit.
std::uint64_t fingerprintOf(std::span<const std::uint8_t> bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325;
    for (const std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x100000001b3;
    return hash;
}

// What both roads made of these scenes before the packet check came in front of them: it must not change a sample.
TEST(JpegNv12Decoder, KeepsWhatEitherRoadMadeOfCameraScenes)
{
    using Chroma = test::DetailedPicture::Chroma;
    const std::vector<std::uint8_t> limitedRange =
        test::segment(0xFE, std::vector<std::uint8_t>{'C', 'S', '=', 'I', 'T', 'U', '6', '0', '1'});
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        int width;
        int height;
        std::uint64_t fingerprint;
    } scenes[] = {
        {"4:2:2, full range", jpegOf({AV_PIX_FMT_YUVJ422P, true, 1920, 1080}), 1920, 1080, 438632134562559254ULL},
        {"4:2:0, limited range", jpegOf({AV_PIX_FMT_YUV420P, false, 640, 480}), 640, 480, 15256453641321139624ULL},
        {"progressive 4:2:0", test::libjpegPicture(640, 480, 3, true), 640, 480, 8138878271932015205ULL},
        {"4:4:4, full range, through FFmpeg", jpegOf({AV_PIX_FMT_YUVJ444P, true, 640, 480}), 640, 480,
         14280828632876898496ULL},
        {"4:4:4, limited range, through FFmpeg", jpegOf({AV_PIX_FMT_YUV444P, false, 640, 480}), 640, 480,
         11753573192771010944ULL},
        {"grey, through FFmpeg", test::libjpegPicture(320, 240, 1), 320, 240, 2704291101183041317ULL},
        {"detailed 4:2:2 at 1080p", test::detailedPicture({1920, 1080}), 1920, 1080, 15285019293063368744ULL},
        {"detailed 4:2:0 at 4K, thirty scans", test::detailedPicture({3840, 2160, Chroma::k420, false, 75, true}), 3840,
         2160, 9766786035066381733ULL},
        {"detailed 4:2:2 at quality 100, limited range",
         test::withSegments(test::detailedPicture({1280, 720, Chroma::k422, false, 100}), limitedRange), 1280, 720,
         2789714442741056044ULL},
    };
    BufferPool pool;
    for (const auto& [what, jpeg, width, height, fingerprint] : scenes) {
        Nv12Decoder decoder;
        ASSERT_EQ(
            decoder.open(
                {.subtype = subtype::kMjpg, .size = {std::uint32_t(width), std::uint32_t(height)}, .rate = {30}}, {}),
            status::kOk);
        const auto frame = decoder.decode(pool.copy(jpeg));
        ASSERT_TRUE(frame) << what;
        EXPECT_EQ(fingerprintOf(frame->bytes()), fingerprint) << what;
    }
}

/// The least processor time that the calling thread spends on `decode`, over a few tries: a busy machine only adds.
std::chrono::nanoseconds leastCost(const std::function<void()>& decode)
{
    constexpr int kTries = 3;
    auto least = std::chrono::nanoseconds::max();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const auto start = threadCpuTime();
        decode();
        least = std::min(least, threadCpuTime() - start);
    }
    return least;
}

// Packets made to hold the capture thread: each is dropped for its reason, or decodes, at no more than three genuine
// frames' processor time, against a detailed 4:2:2 picture at high quality of the same size, decoded in the same test.
// Before, these cost from a few frame times to hours, or gigabytes for a size beyond the camera's.
TEST(JpegNv12Decoder, NoPacketCostsMoreThanAFewGenuineFrames)
{
    using Chroma = test::DetailedPicture::Chroma;
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kMostFrames = 3;
    const std::vector<std::uint8_t> genuine = test::detailedPicture({kWidth, kHeight});
    const std::vector<std::uint8_t> fullChroma = test::detailedPicture({kWidth, kHeight, Chroma::k444});
    const std::vector<std::uint8_t> progressive =
        test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 75, true});
    // libjpeg declines a picture of another size than the format's, and FFmpeg's decoder is slower at this one.
    const std::vector<std::uint8_t> smallerProgressive =
        test::detailedPicture({kWidth, kHeight - 8, Chroma::k420, false, 75, true});
    std::vector<std::uint8_t> comments;
    for (int comment = 0; comment < 16'000; ++comment)
        comments.insert(comments.end(), {0xFF, 0xFE, 0x00, 0x02});
    std::vector<std::uint8_t> tables;
    for (int segment = 0; segment < 16; ++segment) {
        std::vector<std::uint8_t> table(18 * 3600, 0);
        for (std::size_t at = 1; at < table.size(); at += 18)
            table[at] = 1;
        const auto bytes = test::segment(0xC4, table);
        tables.insert(tables.end(), bytes.begin(), bytes.end());
    }

    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        /// Empty when it decodes.
        std::string reason;
    } packets[] = {
        {"a self-referring Exif directory on FFmpeg's road",
         test::withSegments(fullChroma, test::selfReferringExif(200)), ""},
        {"16,000 empty comments", test::withSegments(genuine, comments), "too_many_segments"},
        {"arithmetic coding", test::detailedPicture({kWidth, kHeight, Chroma::k422, true}), "unsupported_coding"},
        {"arithmetic coding without data",
         [&] {
             auto empty = test::detailedPicture({kWidth, kHeight, Chroma::k422, true});
             return test::withLastScanCutShort(test::withLastScanCutShort(std::move(empty)));
         }(),
         "unsupported_coding"},
        {"declaring 16248 x 16248", test::withDeclaredSize(test::libjpegPicture(16, 16, 3, true), 16248, 16248),
         "too_large"},
        {"thirty scans, the last cut short", test::withLastScanCutShort(progressive), "damaged"},
        {"thirty scans on FFmpeg's road, the last cut short", test::withLastScanCutShort(smallerProgressive), ""},
        {"a megabyte of Huffman tables", test::withSegments(genuine, tables), "too_many_tables"},
        {"the thirty scans themselves, with a progressive Exif thumbnail",
         test::withSegments(progressive, test::exifWithThumbnail(test::libjpegPicture(160, 120, 3, true))), ""},
    };
    const MediaType type{.subtype = subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    BufferPool pool;
    Nv12Decoder decoder;
    ASSERT_EQ(decoder.open(type, {}), status::kOk);
    const auto genuinePacket = pool.copy(genuine);
    const auto genuineCost = leastCost([&] { ASSERT_TRUE(decoder.decode(genuinePacket)); });

    for (const auto& [what, jpeg, reason] : packets) {
        SCOPED_TRACE(what);
        Nv12Decoder fresh;
        ASSERT_EQ(fresh.open(type, {}), status::kOk);
        const auto packet = pool.copy(jpeg);
        bool decoded = false;
        const auto cost = leastCost([&] { decoded = fresh.decode(packet) != nullptr; });
        // The warning that names the reason is throttled, and the look names it the same.
        const JpegAdmission admission = admitJpeg(jpeg, kWidth, kHeight);
        EXPECT_EQ(admission.admitted() ? (decoded ? "" : "damaged") : reasonName(admission.refusal), reason);
        EXPECT_LE(cost, kMostFrames * genuineCost)
            << "genuine " << genuineCost.count() / 1e6 << " ms, this " << cost.count() / 1e6 << " ms";
    }
}

/// A line of /proc/self/status, in bytes.
std::int64_t statusBytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoll(line.substr(field.size())) * 1024;
    }
    return -1;
}

/// How far the resident memory of a child of this process grew at its peak while it ran `measured`, after `before`.
/// A child starts from what this process holds, so each measurement starts alike, with nothing that an earlier one
/// freed to be used again; and a picture's memory counts as it is written, as the capture's does. Negative when the
/// child could not tell.
std::int64_t peakGrowthInChild(const std::function<void()>& before, const std::function<void()>& measured)
{
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        before();
        // Memory that is free but still resident would be used again without growing what the child holds.
        malloc_trim(0);
        const std::int64_t resident = statusBytes("VmRSS:");
        // Brings the peak down to what the child holds now.
        const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
        measured();
        const std::int64_t peak = statusBytes("VmHWM:");
        const std::int64_t growth = reset && resident >= 0 && peak >= 0 ? peak - resident : -1;
        const bool written = write(pipe[1], &growth, sizeof growth) == sizeof growth;
        _exit(written ? 0 : 1);
    }
    close(pipe[1]);
    std::int64_t growth = -1;
    if (child < 0 || read(pipe[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(pipe[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return growth;
}

// A progressive picture's coefficients are held whole until its last scan: in 4:2:2 they alone take twice what a
// baseline frame of its size takes to decode, so a genuine progressive picture costs two or three such frames, and
// so does one cut short. A size declared beyond the format's took a gigabyte or more. Each packet here, after a
// genuine frame on the same road, may grow the memory that the capture holds by no more than twice what three genuine
// frames take, which genuine progressive pictures keep to as well.
TEST(JpegNv12Decoder, NoPacketTakesMoreThanTwiceTheMemoryOfThreeGenuineFrames)
{
    using Chroma = test::DetailedPicture::Chroma;
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kMostFrames = 3;
    constexpr int kMostMemoryPerFrame = 2;
    constexpr int kLastOfThirtyScans = 29;
    const std::vector<std::uint8_t> genuine = test::detailedPicture({kWidth, kHeight});
    const std::vector<std::uint8_t> fullChroma = test::detailedPicture({kWidth, kHeight, Chroma::k444});
    // As many scans as the look admits, at a quality that its budget for their data admits too.
    const auto cutShort = [&](Chroma chroma) {
        const auto thirty = test::detailedPicture({kWidth, kHeight, chroma, false, 30, true});
        return test::withLastScanCutShort(test::withRepeatedScans(thirty, kLastOfThirtyScans, 2));
    };
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& genuine;
        std::vector<std::uint8_t> jpeg;
    } packets[] = {
        {"32 scans in 4:2:2, the last cut short", genuine, cutShort(Chroma::k422)},
        {"32 scans in 4:4:4 on FFmpeg's road, the last cut short", fullChroma, cutShort(Chroma::k444)},
        {"declaring 16248 x 16248", genuine,
         test::withDeclaredSize(test::libjpegPicture(16, 16, 3, true), 16248, 16248)},
    };
    const MediaType type{.subtype = subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    BufferPool pool;
    for (const auto& [what, genuineFrame, jpeg] : packets) {
        SCOPED_TRACE(what);
        // Each child gets a fresh decoder of its own, as this one is when it forks.
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open(type, {}), status::kOk);
        const auto genuinePacket = pool.copy(genuineFrame);
        const auto packet = pool.copy(jpeg);
        // The frames that each decode gives are held, as the stages after the capture hold them.
        std::vector<std::shared_ptr<PooledBuffer>> held;
        const auto decodeGenuine = [&] { held.push_back(decoder.decode(genuinePacket)); };
        const std::int64_t frame = peakGrowthInChild([] {}, decodeGenuine);
        const std::int64_t crafted = peakGrowthInChild(decodeGenuine, [&] { held.push_back(decoder.decode(packet)); });
        ASSERT_GT(frame, 0);
        ASSERT_GE(crafted, 0);
        EXPECT_LE(crafted, kMostMemoryPerFrame * kMostFrames * frame)
            << "a genuine frame " << frame / 1e6 << " MB, this packet " << crafted / 1e6 << " MB";
    }
}

struct RangeKernels {
    const char* name;
    decltype(&simd_baseline::limitLumaRow) limitLuma;
    decltype(&simd_baseline::mergeChromaRows) mergeChroma;
};

std::vector<RangeKernels> rangeKernelsThatRunHere()
{
    std::vector<RangeKernels> copies{{"baseline", simd_baseline::limitLumaRow, simd_baseline::mergeChromaRows}};
    if (cpuRunsAvx2())
        copies.push_back({"avx2", simd_avx2::limitLumaRow, simd_avx2::mergeChromaRows});
    return copies;
}

// Every copy that this processor runs keeps to limited range and gives the baseline's samples, for every value and
// every pair of rows that a mean can see. Those samples match FFmpeg's scaler, as the decoder's tests show.
TEST(LimitedRangeKernels, EveryCopyGivesTheSameLimitedSamples)
{
    std::vector<std::uint8_t> values(256);
    std::iota(values.begin(), values.end(), 0);
    std::vector<std::uint8_t> baseline(256), luma(256);
    simd_baseline::limitLumaRow(values.data(), baseline.data(), 256);
    std::vector<std::uint8_t> baselineUv(512), uv(512);
    for (const RangeKernels& copy : rangeKernelsThatRunHere()) {
        SCOPED_TRACE(copy.name);
        copy.limitLuma(values.data(), luma.data(), 256);
        EXPECT_EQ(luma, baseline);
        EXPECT_EQ(luma.front(), 16);
        EXPECT_EQ(luma.back(), 235);
        EXPECT_TRUE(std::ranges::is_sorted(luma));

        for (const bool fullRange : {true, false}) {
            for (int other = 0; other < 256; ++other) {
                const std::vector<std::uint8_t> second(256, static_cast<std::uint8_t>(other));
                simd_baseline::mergeChromaRows(values.data(), second.data(), second.data(), values.data(),
                                               baselineUv.data(), 256, fullRange);
                copy.mergeChroma(values.data(), second.data(), second.data(), values.data(), uv.data(), 256, fullRange);
                ASSERT_EQ(uv, baselineUv) << other << (fullRange ? " full range" : " limited range");
                if (fullRange && other == 0) {
                    // U from 0 and 0, V from 255 and 0: their means, scaled into 16 to 240.
                    EXPECT_EQ(uv[0], 16);
                    EXPECT_EQ(uv[2 * 255 + 1], 128);
                }
            }
        }
    }
}

} // namespace
} // namespace rerovo_vuz::platform
