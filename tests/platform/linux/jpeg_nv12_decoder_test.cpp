#include "platform/linux/jpeg_nv12_decoder.h"

#include "platform/linux/ffmpeg.h"
#include "platform/linux/jpeg_admission.h"
#include "platform/linux/limited_range_kernels.h"
#include "platform/linux/nv12_decoder.h"
#include "platform/linux/pixel_converter.h"
#include "support/child_cost.h"
#include "support/jpeg_pictures.h"
#include "support/thread_time.h"

#include <gtest/gtest.h>
extern "C" {
#include <libavutil/pixdesc.h>
}
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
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
    /// FFmpeg's quantiser scale: 1 is its finest, 31 its coarsest.
    int quality = 3;
};

using test::threadCpuTime;
using Chroma = test::DetailedPicture::Chroma;
using Colour = test::DetailedPicture::Colour;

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
    picture->quality = sample.quality * FF_QP2LAMBDA;
    PacketPointer packet(av_packet_alloc());
    EXPECT_GE(avcodec_send_frame(encoder.get(), picture.get()), 0);
    EXPECT_GE(avcodec_receive_packet(encoder.get(), packet.get()), 0);
    return {packet->data, packet->data + packet->size};
}

/// What the library did before it had a decoder of its own for JPEG: FFmpeg's decoder and its scaler.
Nv12 decodedByFfmpeg(const std::vector<std::uint8_t>& jpeg, int width, int height)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    CodecContextPointer decoder(avcodec_alloc_context3(codec));
    EXPECT_GE(avcodec_open2(decoder.get(), codec, nullptr), 0);
    PacketPointer packet(av_packet_alloc());
    // A packet without a buffer of its own is only read.
    packet->data = const_cast<std::uint8_t*>(jpeg.data());
    packet->size = static_cast<int>(jpeg.size());
    FramePointer picture(av_frame_alloc());
    EXPECT_GE(avcodec_send_packet(decoder.get(), packet.get()), 0);
    EXPECT_GE(avcodec_receive_frame(decoder.get(), picture.get()), 0);
    Nv12 nv12(width, height);
    PixelConverter converter;
    PixelView view = PixelView::of(*picture);
    // FFmpeg leaves a grey picture's range unsaid, which its scaler takes for limited. A JPEG picture's samples are
    // full-range, grey as well as colour, unless it says otherwise, as the ones here do not.
    if (picture->format == AV_PIX_FMT_GRAY8 && picture->color_range == AVCOL_RANGE_UNSPECIFIED)
        view.format.coding.fullRange = true;
    EXPECT_TRUE(converter.convert(view, nv12.view()));
    return nv12;
}

int largestDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    int largest = 0;
    for (std::size_t index = 0; index < std::min(a.size(), b.size()); ++index)
        largest = std::max(largest, std::abs(a[index] - b[index]));
    return largest;
}

/// The reference for every genuine picture: FFmpeg's own decoder, and its scaler into NV12 of the format's size.
int differenceFromFfmpeg(const std::vector<std::uint8_t>& jpeg, std::span<const std::uint8_t> ours, int width,
                         int height)
{
    const Nv12 reference = decodedByFfmpeg(jpeg, width, height);
    return largestDifference({ours.begin(), ours.end()}, reference.bytes);
}

MediaType mjpegOf(int width, int height)
{
    return {.subtype = subtype::kMjpg, .size = {std::uint32_t(width), std::uint32_t(height)}, .rate = {30}};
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
        ASSERT_STREQ(reasonName(decoder.decode(jpeg, sample.width, sample.height, sample.fullRange, ours.bytes.data())),
                     "");
        const std::size_t compared =
            sample.chromaAsBefore ? ours.bytes.size() : std::size_t(sample.width) * sample.height;
        EXPECT_LE(largestDifference({ours.bytes.begin(), ours.bytes.begin() + compared}, before.bytes), 1);
    }
}

/// `jpeg` with its frame header saying that luma is sampled `across` and `down` times as finely as the chroma.
std::vector<std::uint8_t> withLumaSampling(std::vector<std::uint8_t> jpeg, int across, int down)
{
    constexpr std::size_t kFirstSampling = 11;
    for (std::size_t at = 0; at + kFirstSampling < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] >= 0xC0 && jpeg[at + 1] <= 0xC2) {
            jpeg[at + kFirstSampling] = static_cast<std::uint8_t>(across << 4 | down);
            break;
        }
    }
    return jpeg;
}

/// A picture whose luma libjpeg samples `across` and `down` times as finely as its chroma, which no camera sends.
std::vector<std::uint8_t> sampledPicture(int width, int height, int across, int down)
{
    return test::detailedPicture({.width = width, .height = height, .lumaAcross = across, .lumaDown = down});
}

/// libjpeg's own decode of `jpeg` in 4:4:4, and the scaler into NV12 of the format's size.
Nv12 decodedByLibjpeg(const std::vector<std::uint8_t>& jpeg, int width, int height)
{
    test::DecodedPlanes decoded = test::decodedByLibjpeg(jpeg);
    PixelView from{{decoded.rgb ? AV_PIX_FMT_GBRP : AV_PIX_FMT_YUV444P, decoded.width, decoded.height, {true}}};
    // The scaler's planes of RGB come in the order green, blue, red.
    constexpr std::array<int, 3> kRgbOrder{1, 2, 0};
    for (int plane = 0; plane < 3; ++plane) {
        from.planes[plane] = decoded.planes[decoded.rgb ? kRgbOrder[plane] : plane].data();
        from.strides[plane] = decoded.width;
    }
    Nv12 nv12(width, height);
    PixelConverter converter;
    EXPECT_TRUE(converter.convert(from, nv12.view()));
    return nv12;
}

// Every layout that libjpeg reads comes out as FFmpeg's decoder and scaler made it, within two levels, and at the
// format's size when the picture is smaller. Luma sampled 3 x 1, 4 x 2, 1 x 4, 2 x 4 or 2 x 3 times as finely as
// chroma, which FFmpeg upsamples in its own way, comes out as libjpeg upsamples it, as the scaler would take that
// into NV12. What libjpeg cannot read, or what has no colour here, is dropped by name.
TEST(JpegNv12Decoder, DecodesEveryLayoutThatLibjpegReadsAndNamesTheOthers)
{
    const std::vector<std::uint8_t> baseline = test::detailedPicture({96, 64});
    constexpr auto kLibjpeg = decodedByLibjpeg;
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        int width = 96;
        int height = 64;
        /// Empty when it decodes.
        const char* reason = "";
        /// What it comes out as, and how close.
        Nv12 (*reference)(const std::vector<std::uint8_t>&, int, int) = decodedByFfmpeg;
        int mostDifference = 2;
    } cases[] = {
        {"4:4:4 from FFmpeg's encoder", jpegOf({AV_PIX_FMT_YUVJ444P, true, 96, 64})},
        {"4:4:4 in limited range", jpegOf({AV_PIX_FMT_YUV444P, false, 96, 64})},
        {"4:4:4, odd sizes", jpegOf({AV_PIX_FMT_YUVJ444P, true, 45, 23}), 46, 24},
        {"4:4:0", test::detailedPicture({96, 64, Chroma::k440})},
        {"4:1:1", test::detailedPicture({96, 64, Chroma::k411})},
        {"4:1:1, odd sizes", test::detailedPicture({93, 61, Chroma::k411}), 94, 62},
        {"grey", test::detailedPicture({.width = 96, .height = 64, .colour = Colour::kGrey})},
        {"RGB", test::detailedPicture({.width = 96, .height = 64, .colour = Colour::kRgb})},
        {"YCbCr by Adobe's segment", test::detailedPicture({.width = 96, .height = 64, .colour = Colour::kAdobeYCbCr})},
        {"4:2:2 smaller than the format", baseline, 160, 120},
        {"4:2:0 smaller than the format, progressive",
         test::detailedPicture({.width = 45, .height = 23, .chroma = Chroma::k420, .progressive = true}), 64, 48},
        {"grey smaller than the format", test::libjpegPicture(80, 60, 1), 96, 64},
        {"luma sampled 3 x 1", sampledPicture(96, 64, 3, 1), 96, 64, "", kLibjpeg, 0},
        {"luma sampled 4 x 2", sampledPicture(96, 64, 4, 2), 96, 64, "", kLibjpeg, 0},
        {"luma sampled 1 x 4", sampledPicture(96, 64, 1, 4), 96, 64, "", kLibjpeg, 0},
        {"luma sampled 2 x 4", sampledPicture(96, 64, 2, 4), 96, 64, "", kLibjpeg, 0},
        {"luma sampled 2 x 3", sampledPicture(96, 64, 2, 3), 96, 64, "", kLibjpeg, 0},
        {"luma sampled 3 x 1, odd sizes", sampledPicture(95, 61, 3, 1), 96, 62, "", kLibjpeg, 0},
        {"luma sampled 2 x 3, smaller than the format", sampledPicture(80, 60, 2, 3), 96, 64, "", kLibjpeg, 0},
        {"blue and red chroma sampled unlike each other",
         test::detailedPicture({.width = 96, .height = 64, .sampling = {{2, 2}, {1, 1}, {2, 1}}}), 96, 64, "", kLibjpeg,
         0},
        {"chroma sampled more finely than luma",
         test::detailedPicture({.width = 96, .height = 64, .sampling = {{1, 1}, {2, 2}, {2, 2}}}), 96, 64, "", kLibjpeg,
         0},
        {"RGB with its blue and red sampled down",
         test::detailedPicture(
             {.width = 96, .height = 64, .colour = Colour::kRgb, .sampling = {{2, 2}, {1, 1}, {1, 1}}}),
         96, 64, "", kLibjpeg, 0},
        // libjpeg's encoder cannot write it either.
        {"sampling factors that do not divide each other",
         withLumaSampling(test::detailedPicture({.width = 96, .height = 64, .sampling = {{2, 1}, {2, 1}, {2, 1}}}), 3,
                          1),
         96, 64, "unsupported_layout"},

        // libjpeg's encoder cannot write it either.
        {"luma sampled four times both ways (4:1:0)",
         withLumaSampling(test::detailedPicture({96, 64, Chroma::k420}), 4, 4), 96, 64, "unsupported_layout"},
        {"cut short", {baseline.begin(), baseline.begin() + baseline.size() / 2}, 96, 64, "damaged"},
    };
    JpegNv12Decoder decoder;
    for (const auto& [what, jpeg, width, height, reason, reference, mostDifference] : cases) {
        SCOPED_TRACE(what);
        const JpegAdmission admission = admitJpeg(jpeg, width, height);
        ASSERT_TRUE(admission.admitted());
        Nv12 nv12(width, height);
        ASSERT_STREQ(reasonName(decoder.decode(jpeg, width, height, !admission.limitedRange, nv12.bytes.data())),
                     reason);
        if (*reason == '\0') {
            EXPECT_LE(largestDifference({nv12.bytes.begin(), nv12.bytes.end() - kSpare},
                                        reference(jpeg, width, height).bytes),
                      mostDifference);
        }
        // The next picture is not the worse for it.
        Nv12 next(96, 64);
        ASSERT_STREQ(reasonName(decoder.decode(baseline, 96, 64, true, next.bytes.data())), "");
    }
}

/// `jpeg` with `padding` bytes that are no marker before its end marker, as some cameras send it.
std::vector<std::uint8_t> withBytesBeforeTheEnd(std::vector<std::uint8_t> jpeg, std::size_t padding)
{
    jpeg.insert(jpeg.end() - 2, padding, 0);
    return jpeg;
}

// What real encoders make, at any quality, in every progression, with what cameras and phones put around it: each
// decodes on the capture's road, within two levels of FFmpeg's own decoder. The costliest of them, progressive pictures
// at quality 100 at 4K, must stay within the work that the decoder allows a picture.
TEST(JpegNv12Decoder, DecodesEveryGenuinePictureWithinTwoLevelsOfFfmpeg)
{
    struct Picture {
        std::string what;
        std::vector<std::uint8_t> jpeg;
        int width = 640;
        int height = 480;
    };
    std::vector<Picture> pictures;
    for (const int quality : {1, 2, 8, 31}) {
        for (const AVPixelFormat layout : {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ444P}) {
            pictures.push_back({"FFmpeg's encoder at " + std::to_string(quality) + " in " + av_get_pix_fmt_name(layout),
                                jpegOf({layout, layout == AV_PIX_FMT_YUVJ422P || layout == AV_PIX_FMT_YUVJ444P, 640,
                                        480, true, quality})});
        }
    }
    const std::pair<Chroma, const char*> chromas[] = {{Chroma::k422, "4:2:2"}, {Chroma::k420, "4:2:0"}};
    for (const auto& [chroma, name] : chromas) {
        for (const int quality : {85, 90, 95, 100}) {
            const std::string where = std::string(" at ") + std::to_string(quality) + " in " + name;
            pictures.push_back({"baseline" + where, test::detailedPicture({640, 480, chroma, false, quality})});
            pictures.push_back(
                {"optimised" + where, test::detailedPicture({640, 480, chroma, false, quality, false, false, true})});
            pictures.push_back(
                {"progressive" + where, test::detailedPicture({640, 480, chroma, false, quality, false, true})});
        }
    }
    for (const int quality : {85, 95}) {
        const std::string where = " at " + std::to_string(quality) + " in 4:4:4";
        pictures.push_back({"baseline" + where, test::detailedPicture({640, 480, Chroma::k444, false, quality})});
        pictures.push_back(
            {"progressive" + where, test::detailedPicture({640, 480, Chroma::k444, false, quality, false, true})});
    }
    const test::DetailedPicture restarts{.width = 640, .height = 480, .quality = 90};
    for (const bool progressive : {false, true}) {
        const std::string kind = progressive ? "progressive" : "baseline";
        auto everyRow = restarts;
        everyRow.progressive = progressive;
        everyRow.restartRows = 1;
        auto everyFew = everyRow;
        everyFew.restartRows = 0;
        everyFew.restartUnits = 3;
        auto everyUnit = everyFew;
        everyUnit.restartUnits = 1;
        pictures.push_back({kind + ", a restart every row", test::detailedPicture(everyRow)});
        pictures.push_back({kind + ", a restart every three units", test::detailedPicture(everyFew)});
        pictures.push_back({kind + ", a restart every unit", test::detailedPicture(everyUnit)});
    }
    pictures.push_back({"each component in a scan of its own",
                        test::detailedPicture({.width = 640, .height = 480, .scans = test::scanPerComponent(3)})});
    pictures.push_back(
        {"a progressive transcode at 95", test::progressiveTranscode(test::detailedPicture({640, 480}))});
    pictures.push_back({"a progressive transcode at 100 in 4:2:0",
                        test::progressiveTranscode(test::detailedPicture({640, 480, Chroma::k420, false, 100}))});
    const std::vector<std::uint8_t> camera = jpegOf({AV_PIX_FMT_YUVJ422P, true, 640, 480});
    const std::vector<std::uint8_t> comment = test::segment(0xFE, std::vector<std::uint8_t>(100, 'a'));
    std::vector<std::uint8_t> padded = camera;
    padded.resize(padded.size() + 4096, 0);
    pictures.push_back(
        {"an Exif thumbnail", test::withSegments(camera, test::exifWithThumbnail(test::libjpegPicture(160, 120, 3)))});
    pictures.push_back({"comments", test::withSegments(camera, comment)});
    pictures.push_back({"no end marker", {camera.begin(), camera.end() - 2}});
    pictures.push_back({"bytes before the end marker", withBytesBeforeTheEnd(camera, 100)});
    pictures.push_back({"padding after the end marker", padded});
    pictures.push_back({"thirty scans and a progressive Exif thumbnail, at 1080p",
                        test::withSegments(test::detailedPicture({1920, 1080, Chroma::k420, false, 75, true}),
                                           test::exifWithThumbnail(test::libjpegPicture(160, 120, 3, true))),
                        1920, 1080});
    pictures.push_back({"progressive at 100 in 4:2:2, at 1080p",
                        test::detailedPicture({1920, 1080, Chroma::k422, false, 100, false, true}), 1920, 1080});
    pictures.push_back({"progressive at 100 in 4:2:2, at 4K",
                        test::detailedPicture({3840, 2160, Chroma::k422, false, 100, false, true}), 3840, 2160});
    pictures.push_back({"baseline at 100 in 4:4:4, at 1080p",
                        test::detailedPicture({1920, 1080, Chroma::k444, false, 100}), 1920, 1080});
    pictures.push_back(
        {"progressive at 95 in 4:4:4 with a restart every row, at 1080p",
         test::detailedPicture(
             {.width = 1920, .height = 1080, .chroma = Chroma::k444, .progressive = true, .restartRows = 1}),
         1920, 1080});
    pictures.push_back({"progressive at 95 in 4:4:4, at 4K",
                        test::detailedPicture({3840, 2160, Chroma::k444, false, 95, false, true}), 3840, 2160});

    BufferPool pool;
    for (const auto& [what, jpeg, width, height] : pictures) {
        SCOPED_TRACE(what);
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open(mjpegOf(width, height), {}), status::kOk);
        const auto frame = decoder.decode(pool.copy(jpeg));
        ASSERT_TRUE(frame);
        EXPECT_LE(differenceFromFfmpeg(jpeg, frame->bytes(), width, height), 2);
    }
}

// A progressive picture may repeat a scan any number of times, and each repeat costs a decoder a pass over the whole
// picture: with 10,000 repeats, libjpeg took 10 s or more. Either road must refuse it within a frame time or two,
// which the 100 ms here leave room for: what is left is libjpeg's decoding of the picture's own ten scans, some 20 to
// 45 ms here, and a walk over the bytes. Both roads decode on the calling thread, so it is that thread's processor time
// that counts, which other work on a busy machine leaves alone; before, each try took seconds of it.
TEST(JpegNv12Decoder, APictureOfEndlessScansIsRefusedWithinAFrameTimeOrTwo)
{
    constexpr auto kFrameTimeOrTwo = std::chrono::milliseconds(100);
    constexpr int kWidth = 3840;
    constexpr int kHeight = 2160;
    const std::vector<std::uint8_t> progressive = test::libjpegPicture(kWidth, kHeight, 3, true);
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        /// The decoder's own, when the look before it is left out.
        const char* reason;
    } pictures[] = {
        {"repeated scans", test::withRepeatedScans(progressive, test::kBlueRefinementScan, 10'000),
         "invalid_progression"},
        // libjpeg knows no such segment.
        {"repeated scans inside segments", test::withScansInSegments(progressive, test::kBlueRefinementScan, 10'000),
         "damaged"},
        {"a repeated frame header", test::withRepeatedFrameHeader(progressive, 2'000), "undecodable"},
    };
    Nv12 nv12(kWidth, kHeight);
    JpegNv12Decoder direct;
    Nv12Decoder stream;
    ASSERT_EQ(stream.open(mjpegOf(kWidth, kHeight), {}), status::kOk);
    BufferPool pool;

    for (const auto& [what, jpeg, reason] : pictures) {
        SCOPED_TRACE(what);
        const auto packet = pool.copy(jpeg);
        auto start = threadCpuTime();
        EXPECT_STREQ(reasonName(direct.decode(jpeg, kWidth, kHeight, true, nv12.bytes.data())), reason);
        EXPECT_LT(threadCpuTime() - start, kFrameTimeOrTwo);
        start = threadCpuTime();
        EXPECT_FALSE(stream.decode(packet));
        EXPECT_LT(threadCpuTime() - start, kFrameTimeOrTwo);
    }
    // The stream's road drops them at the look, before the decoder. Its reason is asked of the look itself, not read
    // from the warning, whose throttle holds for the whole process: a packet that another test dropped less than
    // five seconds before would keep this one's warning quiet.
    EXPECT_STREQ(reasonName(admitJpeg(pictures[0].jpeg, kWidth, kHeight).refusal), "too_many_segments");
}

// The meter's count of a picture, against what its scans go over, worked out by hand for 160 x 96 (10 x 6 units of
// 4:2:0, 10 x 12 of 4:2:2; 20 x 12 luma blocks), and its steps at the weights that were fitted to libjpeg's time: 8
// for a block, 6 for each coefficient that a refinement looks at again, 16 for a restart marker, 6 for a byte of a
// sequential scan's rows, 20 for one of a progressive scan's rows and 40 for one read where no row but the last is;
// and 400 for each 8x8 of luma that libjpeg upsamples after the scans.
// Every byte that libjpeg reads counts once; what it passes over by a segment's length does not.
TEST(JpegNv12Decoder, CountsTheWorkOfEachScanAsLibjpegDoesIt)
{
    constexpr int kWidth = 160;
    constexpr int kHeight = 96;
    const std::vector<std::uint8_t> exif = test::exifWithThumbnail(test::libjpegPicture(32, 16, 3));
    const struct {
        const char* what;
        std::vector<std::uint8_t> jpeg;
        JpegWork expected;
        /// Bytes of the picture that libjpeg passes over.
        std::int64_t passedOver = 0;
    } pictures[] = {
        {"baseline 4:2:2", test::detailedPicture({kWidth, kHeight}), {.blocks = 120 * 4}},
        {"baseline 4:2:2, a restart after every unit",
         test::detailedPicture({.width = kWidth, .height = kHeight, .restartUnits = 1}),
         {.blocks = 120 * 4, .restarts = 119}},
        {"baseline 4:2:0, a restart after every row",
         test::detailedPicture({.width = kWidth, .height = kHeight, .chroma = Chroma::k420, .restartRows = 1}),
         {.blocks = 60 * 6, .restarts = 5}},
        // Luma sampled down, 60 units of 1 + 4 + 4 blocks, all of which libjpeg upsamples to 4:4:4.
        {"baseline, chroma sampled more finely than luma",
         test::detailedPicture({.width = kWidth, .height = kHeight, .sampling = {{1, 1}, {2, 2}, {2, 2}}}),
         {.blocks = 60 * 9, .upsampledLumaBlocks = 20 * 12}},
        {"baseline 4:2:2 with an Exif thumbnail",
         test::withSegments(test::detailedPicture({kWidth, kHeight}), exif),
         {.blocks = 120 * 4},
         static_cast<std::int64_t>(exif.size()) - 4},
        // libjpeg's progression: the DC of all three together twice (60 units of 6 blocks); luma alone, whose 240
        // blocks are two rows of them to each row of units, in four scans, of which two refine all 63 coefficients;
        // each chroma alone, 60 blocks, in two scans, of which one refines them.
        {"progressive 4:2:0",
         test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 95, false, true}),
         {.blocks = 2 * 360 + 4 * 240 + 4 * 60, .refinedCoefficients = 63 * (2 * 240 + 2 * 60)}},
    };
    JpegNv12Decoder decoder;
    for (const auto& [what, jpeg, expected, passedOver] : pictures) {
        SCOPED_TRACE(what);
        Nv12 nv12(kWidth, kHeight);
        ASSERT_STREQ(reasonName(decoder.decode(jpeg, kWidth, kHeight, true, nv12.bytes.data())), "");
        const JpegWork& work = decoder.lastWork();
        EXPECT_EQ(work.blocks, expected.blocks);
        EXPECT_EQ(work.refinedCoefficients, expected.refinedCoefficients);
        EXPECT_EQ(work.restarts, expected.restarts);
        EXPECT_EQ(work.upsampledLumaBlocks, expected.upsampledLumaBlocks);
        EXPECT_EQ(work.sequentialBytes + work.progressiveBytes + work.otherBytes,
                  static_cast<std::int64_t>(jpeg.size()) - passedOver);
        EXPECT_EQ(expected.refinedCoefficients == 0 ? work.progressiveBytes : work.sequentialBytes, 0);
        EXPECT_GT(work.otherBytes, 0);
        EXPECT_EQ(work.steps, 8 * work.blocks + 6 * work.refinedCoefficients + 16 * work.restarts
                                  + 6 * work.sequentialBytes + 20 * work.progressiveBytes + 40 * work.otherBytes
                                  + 400 * work.upsampledLumaBlocks);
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

// What libjpeg's road made of these scenes before it took every layout and counted its work: neither may change a
// sample of them.
TEST(JpegNv12Decoder, KeepsWhatItMadeOfCameraScenes)
{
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
        {"detailed 4:2:2 at 1080p", test::detailedPicture({1920, 1080}), 1920, 1080, 15285019293063368744ULL},
        {"detailed 4:2:0 at 4K, thirty scans", test::detailedPicture({3840, 2160, Chroma::k420, false, 75, true}), 3840,
         2160, 9766786035066381733ULL},
        {"detailed 4:2:2 at quality 100, limited range",
         test::withSegments(test::detailedPicture({1280, 720, Chroma::k422, false, 100}), limitedRange), 1280, 720,
         2789714442741056044ULL},
        {"detailed 4:4:4 at 1080p", test::detailedPicture({1920, 1080, Chroma::k444}), 1920, 1080,
         1341200429069877725ULL},
        {"4:4:4 in limited range, of no whole blocks", jpegOf({AV_PIX_FMT_YUV444P, false, 98, 38}), 98, 38,
         16525927147652874577ULL},
        {"4:4:4 in full range, of no whole blocks", jpegOf({AV_PIX_FMT_YUVJ444P, true, 46, 22}), 46, 22,
         15220696252867236655ULL},
        {"progressive 4:4:4 at 640x480", test::detailedPicture({640, 480, Chroma::k444, false, 90, false, true}), 640,
         480, 4582312837462658098ULL},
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

/// A packet made to cost the capture road, and what becomes of it.
struct CraftedPacket {
    std::string what;
    std::vector<std::uint8_t> jpeg;
    /// Empty when it decodes.
    std::string reason;
};

/// `jpeg` with `copies` more copies of its scan `scan` (from 0), header and data, before its end.
std::vector<std::uint8_t> withScanRepeated(const std::vector<std::uint8_t>& jpeg, int scan, int copies)
{
    std::vector<std::uint8_t> repeated = test::withRepeatedScans(jpeg, scan, 0);
    // The whole scan with its data, as a decoder would read it again.
    std::size_t header = 0;
    for (int seen = -1; seen < scan; ++header) {
        if (jpeg[header] == 0xFF && jpeg[header + 1] == 0xDA)
            ++seen;
    }
    --header;
    std::size_t end = header + 2;
    while (!(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
        ++end;
    for (int copy = 0; copy < copies; ++copy)
        repeated.insert(repeated.end() - 2, jpeg.begin() + header, jpeg.begin() + end);
    return repeated;
}

/// `jpeg` with an empty application segment right after the header of its first scan, which some walks take for
/// where the scan's data ends.
std::vector<std::uint8_t> withEmptySegmentInScan(std::vector<std::uint8_t> jpeg)
{
    const std::uint8_t empty[] = {0xFF, 0xE1, 0x00, 0x02};
    for (std::size_t at = 0; at + 3 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) {
            const std::size_t data = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(data), std::begin(empty), std::end(empty));
            break;
        }
    }
    return jpeg;
}

/// Every class of packet made to hold the capture, at 1080p, each next to what it is made from.
std::vector<CraftedPacket> craftedPackets()
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kCopies = 3;
    std::vector<CraftedPacket> packets;
    const struct {
        const char* name;
        test::DetailedPicture recipe;
    } layouts[] = {
        {"4:2:2", {kWidth, kHeight, Chroma::k422}},
        {"4:2:0", {kWidth, kHeight, Chroma::k420}},
        {"4:4:4", {kWidth, kHeight, Chroma::k444}},
        {"4:4:0", {kWidth, kHeight, Chroma::k440}},
        {"4:1:1", {kWidth, kHeight, Chroma::k411}},
        {.name = "grey", .recipe = {.width = kWidth, .height = kHeight, .colour = Colour::kGrey}},
        {.name = "RGB", .recipe = {.width = kWidth, .height = kHeight, .colour = Colour::kRgb}},
        {"4:2:2 of another size", {kWidth - 16, kHeight, Chroma::k422}},
    };
    for (const auto& [name, recipe] : layouts) {
        packets.push_back({std::string("its one scan repeated, ") + name,
                           withScanRepeated(test::detailedPicture(recipe), 0, kCopies), "repeated_scan"});
        auto separate = recipe;
        separate.scans = test::scanPerComponent(recipe.colour == Colour::kGrey ? 1 : 3);
        packets.push_back({std::string("its luma scan repeated, ") + name,
                           withScanRepeated(test::detailedPicture(separate), 0, kCopies), "repeated_scan"});
        separate.restartUnits = 1;
        packets.push_back({std::string("its luma scan repeated with a restart after every unit, ") + name,
                           withScanRepeated(test::detailedPicture(separate), 0, kCopies), "repeated_scan"});
    }
    // Up to the size of an uncompressed frame, which is as large as a camera's buffer gets.
    const auto genuine = test::detailedPicture({kWidth, kHeight});
    const auto lumaScan =
        test::detailedPicture({.width = kWidth, .height = kHeight, .scans = test::scanPerComponent(3)});
    packets.push_back({"its luma scan repeated up to an uncompressed frame's size",
                       withScanRepeated(lumaScan, 0, static_cast<int>(2 * kWidth * kHeight / lumaScan.size())),
                       "repeated_scan"});
    packets.push_back(
        {"a restart after every unit, progressive",
         test::detailedPicture({.width = kWidth, .height = kHeight, .progressive = true, .restartUnits = 1}), ""});
    for (const auto& [name, chroma] : {std::pair{"4:4:4", Chroma::k444}, std::pair{"4:2:0", Chroma::k420}}) {
        packets.push_back(
            {std::string("every refinement that a progression allows, ") + name,
             test::detailedPicture(
                 {.width = kWidth, .height = kHeight, .chroma = chroma, .scans = test::successiveRefinements(3)}),
             "too_much_work"});
    }
    packets.push_back({"every refinement that a progression allows, chroma sampled unlike each other",
                       test::detailedPicture({.width = kWidth,
                                              .height = kHeight,
                                              .sampling = {{2, 2}, {1, 1}, {2, 1}},
                                              .scans = test::successiveRefinements(3)}),
                       "too_much_work"});
    packets.push_back({"libjpeg's progression at 100, chroma sampled unlike each other",
                       test::detailedPicture({.width = kWidth,
                                              .height = kHeight,
                                              .quality = 100,
                                              .progressive = true,
                                              .sampling = {{2, 2}, {1, 1}, {2, 1}}}),
                       ""});
    const auto thirty = test::detailedPicture({kWidth, kHeight, Chroma::k444, false, 95, true});
    // libjpeg warns of the repeat only once it has read the thirty scans before it, which go past the limit first.
    packets.push_back({"thirty scans in 4:4:4, the last refinement repeated", test::withRepeatedScans(thirty, 29, 2),
                       "too_much_work"});
    const auto tenScans = test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 95, false, true});
    packets.push_back(
        {"ten scans, a refinement repeated", test::withRepeatedScans(tenScans, 5, 1), "invalid_progression"});
    packets.push_back({"an empty segment after a scan's header", withEmptySegmentInScan(genuine), "damaged"});
    {
        // A fill byte, an empty segment, and then bytes of a looping Exif directory without a marker before them.
        std::vector<std::uint8_t> hidden{0xFF, 0xFF, 0xE1, 0x00, 0x02};
        const auto exif = test::selfReferringExif(600);
        hidden.insert(hidden.end(), exif.begin() + 4, exif.end());
        packets.push_back({"bytes without a marker behind an empty segment", test::withSegments(genuine, hidden), ""});
    }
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
    const auto progressive = test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 75, true});
    const auto smallProgressive = test::libjpegPicture(kWidth, kHeight, 3, true);
    packets.push_back(
        {"a self-referring Exif directory in 4:4:4",
         test::withSegments(test::detailedPicture({kWidth, kHeight, Chroma::k444}), test::selfReferringExif(2000)),
         ""});
    packets.push_back({"16,000 empty comments", test::withSegments(genuine, comments), "too_many_segments"});
    packets.push_back({"a megabyte of Huffman tables", test::withSegments(genuine, tables), "too_many_tables"});
    packets.push_back(
        {"arithmetic coding", test::detailedPicture({kWidth, kHeight, Chroma::k422, true}), "unsupported_coding"});
    packets.push_back({"declaring 16248 x 16248",
                       test::withDeclaredSize(test::libjpegPicture(16, 16, 3, true), 16248, 16248), "too_large"});
    packets.push_back({"thirty scans, the last cut short", test::withLastScanCutShort(progressive), "damaged"});
    packets.push_back({"10,000 repeated refinements",
                       test::withRepeatedScans(smallProgressive, test::kBlueRefinementScan, 10'000),
                       "too_many_segments"});
    packets.push_back({"repeated refinements inside segments",
                       test::withScansInSegments(smallProgressive, test::kBlueRefinementScan, 10'000),
                       "unknown_segment"});
    packets.push_back({"a repeated frame header", test::withRepeatedFrameHeader(smallProgressive, 100), "malformed"});
    return packets;
}

/// What the decoder says of `jpeg` at `width` x `height`, after the look: the reason it is dropped, or empty.
std::string fateOf(const std::vector<std::uint8_t>& jpeg, int width, int height)
{
    const JpegAdmission admission = admitJpeg(jpeg, width, height);
    if (!admission.admitted())
        return reasonName(admission.refusal);
    JpegNv12Decoder decoder;
    Nv12 nv12(width, height);
    return reasonName(decoder.decode(jpeg, width, height, !admission.limitedRange, nv12.bytes.data()));
}

// Packets made to hold the capture: each is dropped for its reason, or decodes, and costs the capture road no more
// than six genuine baseline frames of its size in processor time (of the whole process, so that no work can hide on
// another thread) and in how far it grows the memory, against a detailed 4:2:2 picture at high quality decoded in the
// same way. Each is measured in a child of its own, after a genuine frame, as a camera's decoder has decoded some.
// Before, the costliest of these held the capture thread for 5 to 11 genuine frames' time.
TEST(JpegNv12Decoder, NoPacketCostsTheCaptureMoreThanSixGenuineFrames)
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kMostFrames = 6;
    // The least of this many: a busy machine only adds, and the costliest packets come near the limit.
    constexpr int kTries = 5;
    const MediaType type = mjpegOf(kWidth, kHeight);
    BufferPool pool;
    const auto genuinePacket = pool.copy(test::detailedPicture({kWidth, kHeight}));
    Nv12Decoder decoder;
    ASSERT_EQ(decoder.open(type, {}), status::kOk);
    // The frames that each decode gives are held, as the stages after the capture hold them.
    std::vector<std::shared_ptr<PooledBuffer>> held;
    const auto decodeGenuine = [&] { held.push_back(decoder.decode(genuinePacket)); };
    const test::ChildCost genuine = test::leastCostInChild(decodeGenuine, decodeGenuine, kTries);
    ASSERT_TRUE(genuine.measured());
    ASSERT_GT(genuine.memoryGrowth, 0);

    for (const auto& [what, jpeg, reason] : craftedPackets()) {
        SCOPED_TRACE(what);
        EXPECT_EQ(fateOf(jpeg, kWidth, kHeight), reason);
        const auto packet = pool.copy(jpeg);
        const test::ChildCost crafted =
            test::leastCostInChild(decodeGenuine, [&] { held.push_back(decoder.decode(packet)); }, kTries);
        ASSERT_TRUE(crafted.measured());
        EXPECT_LE(crafted.processor, kMostFrames * genuine.processor)
            << "a genuine frame " << genuine.processor.count() / 1e6 << " ms, this " << crafted.processor.count() / 1e6
            << " ms";
        EXPECT_LE(crafted.memoryGrowth, kMostFrames * genuine.memoryGrowth)
            << "a genuine frame " << genuine.memoryGrowth / 1e6 << " MB, this " << crafted.memoryGrowth / 1e6 << " MB";
    }
}

// Bytes where no row of a picture is read cost libjpeg up to 12 ns each, as restart markers, and it reads them all at
// once, between two rows or after the last: after the last row, between the scans, and in the last row. Each packet
// carries four uncompressed frames' worth of them, as long as a camera's buffer gets, and at every size it is
// dropped within six genuine frames' processor time and 5 ms, and six genuine frames' growth in memory and 32 MB.
// Before, the meter saw none of them, and at 1080p and 4K such packets cost 6 to 11 genuine frames, more the longer.
TEST(JpegNv12Decoder, NoJunkWhereNoRowReadsCostsMoreThanSixGenuineFrames)
{
    constexpr int kMostFrames = 6;
    constexpr auto kMostMoreTime = std::chrono::milliseconds(5);
    constexpr std::int64_t kMostMoreMemory = 32'000'000;
    constexpr int kTries = 3;
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const std::size_t junk = std::size_t(8) * width * height;
        // Two bytes for each of 15 prefixes for each 8x8 of luma, which leaves room for the picture's own.
        const std::size_t mostPrefixes = std::size_t(2 * 15) * (width / 8) * (height / 8);
        const auto genuineJpeg = test::detailedPicture({width, height});
        const auto progressive = test::detailedPicture({width, height, Chroma::k420, false, 95, false, true});
        const auto everyUnit = test::detailedPicture({.width = width, .height = height, .restartUnits = 1});
        const struct {
            const char* what;
            std::vector<std::uint8_t> jpeg;
            const char* reason = "too_much_work";
        } packets[] = {
            // The look before the decoder counts the markers' prefixes where it looks for the next marker, and takes
            // each
            // restart marker between the scans for a segment.
            {"restart markers after the last row", test::withJunkBeforeTheEnd(genuineJpeg, test::restartMarkers(junk)),
             "too_many_markers"},
            {"stuffed zeros after the last row", test::withJunkBeforeTheEnd(genuineJpeg, test::stuffedZeros(junk)),
             "too_many_markers"},
            {"restart markers between the scans", test::withJunkBeforeScan(progressive, 1, test::restartMarkers(junk)),
             "too_many_segments"},
            {"stuffed zeros between the scans", test::withJunkBeforeScan(progressive, 1, test::stuffedZeros(junk)),
             "too_many_markers"},
            // As many as the look lets through, which the decoder reads.
            {"restart markers after the last row, just as many as the look allows",
             test::withJunkBeforeTheEnd(genuineJpeg, test::restartMarkers(mostPrefixes)), ""},
            {"stuffed zeros between the scans, just as many as the look allows",
             test::withJunkBeforeScan(progressive, 1, test::stuffedZeros(mostPrefixes)), ""},
            // Fill bytes, which the look and the decoder pass over a byte at a time.
            {"fill among the restart markers of the last row", test::withFillInTheLastRow(everyUnit, width / 16, junk)},
        };
        BufferPool pool;
        const auto genuinePacket = pool.copy(genuineJpeg);
        Nv12Decoder decoder;
        ASSERT_EQ(decoder.open(mjpegOf(width, height), {}), status::kOk);
        std::vector<std::shared_ptr<PooledBuffer>> held;
        const auto decodeGenuine = [&] { held.push_back(decoder.decode(genuinePacket)); };
        const test::ChildCost genuine = test::leastCostInChild(decodeGenuine, decodeGenuine, kTries);
        ASSERT_TRUE(genuine.measured());
        for (const auto& [what, jpeg, reason] : packets) {
            SCOPED_TRACE(what);
            EXPECT_EQ(fateOf(jpeg, width, height), reason);
            const auto packet = pool.copy(jpeg);
            const test::ChildCost crafted =
                test::leastCostInChild(decodeGenuine, [&] { held.push_back(decoder.decode(packet)); }, kTries);
            ASSERT_TRUE(crafted.measured());
            EXPECT_LE(crafted.processor, kMostFrames * genuine.processor + kMostMoreTime)
                << "a genuine frame " << genuine.processor.count() / 1e6 << " ms, this "
                << crafted.processor.count() / 1e6 << " ms";
            EXPECT_LE(crafted.memoryGrowth, kMostFrames * genuine.memoryGrowth + kMostMoreMemory)
                << "a genuine frame " << genuine.memoryGrowth / 1e6 << " MB, this " << crafted.memoryGrowth / 1e6
                << " MB";
        }
    }
}

struct RangeKernels {
    const char* name;
    decltype(&simd_baseline::limitLumaRow) limitLuma;
    decltype(&simd_baseline::mergeChromaRows) mergeChroma;
    decltype(&simd_baseline::mergeFullChromaRows) mergeFullChroma;
};

std::vector<RangeKernels> rangeKernelsThatRunHere()
{
    std::vector<RangeKernels> copies{
        {"baseline", simd_baseline::limitLumaRow, simd_baseline::mergeChromaRows, simd_baseline::mergeFullChromaRows}};
    if (cpuRunsAvx2())
        copies.push_back({"avx2", simd_avx2::limitLumaRow, simd_avx2::mergeChromaRows, simd_avx2::mergeFullChromaRows});
    return copies;
}

// Every copy that this processor runs keeps to limited range and gives the baseline's samples, for every value and
// every pair of rows that a mean can see, and for two by two samples of 4:4:4. Those samples match FFmpeg's scaler, as
// the decoder's tests show.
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
                // Pairs across of every value beside every other, over a row of one value.
                simd_baseline::mergeFullChromaRows(values.data(), second.data(), second.data(), values.data(),
                                                   baselineUv.data(), 128, fullRange);
                copy.mergeFullChroma(values.data(), second.data(), second.data(), values.data(), uv.data(), 128,
                                     fullRange);
                ASSERT_EQ(uv, baselineUv) << other << (fullRange ? " full range, 4:4:4" : " limited range, 4:4:4");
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
