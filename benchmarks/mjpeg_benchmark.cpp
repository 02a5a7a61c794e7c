/*
 * Times the MJPEG decoder against ffmpeg, against TurboJPEG and against itself on harder pictures.
 * The first two comparisons encode a short clip once and give both sides the same JPEGs, ours from
 * memory and ffmpeg's from a temporary file. The other two build single pictures, decode each with
 * a new decoder, and set the costliest against an ordinary detailed frame. Set-up failures throw,
 * so they cannot pass for a low cost.
 */
#include "comparison.h"

#include "platform/linux/nv12_decoder.h"
#include "platform/simulated/packet_encoder.h"
#include "support/jpeg_pictures.h"

#include <QTemporaryFile>
#include <turbojpeg.h>

#include <algorithm>
#include <array>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFrames = 60;

/// A second of a 1080p MJPEG camera, in memory and in a file.
class MjpegClip {
public:
    // Each JPEG is kept as a packet and also appended to the file, back to back, which is the form
    // that ffmpeg's mjpeg input reads. Closing the file flushes it before another process opens
    // it. The file goes away with the clip, so the clip has to outlive the ffmpeg run.
    MjpegClip()
    {
        simulation::PacketEncoder encoder;
        if (encoder.open(type).failed() || !m_file.open())
            throw std::runtime_error("cannot set up");
        for (int number = 0; number < kFrames; ++number) {
            const auto bytes = packets.emplace_back(encoder.encode(cameraPicture(number), m_pool))->bytes();
            m_file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
        }
        m_file.close();
    }

    // The thread limit stands before `-i`, where ffmpeg applies it to the decoder of this input.
    // After it, the limit would concern the output instead.
    QStringList ffmpegInput() const { return {"-threads", "1", "-f", "mjpeg", "-i", m_file.fileName()}; }

    const platform::MediaType type{.subtype = platform::subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    std::vector<std::shared_ptr<platform::PooledBuffer>> packets;

private:
    platform::BufferPool m_pool;
    QTemporaryFile m_file;
};

// Opening the decoder stays outside the timed lambda, so only decoding is counted. One call goes
// through the whole clip, which is why kFrames is the divisor and has to match the number of
// packets. A packet that fails to decode throws, as a dropped frame would otherwise look like a
// fast one.
double ourCost(const MjpegClip& clip)
{
    platform::Nv12Decoder decoder;
    if (decoder.open(clip.type, {}).failed())
        throw std::runtime_error("cannot set up");
    return threadCostPerFrame(kFrames, [&] {
        for (const auto& packet : clip.packets) {
            if (!decoder.decode(packet))
                throw std::runtime_error("a frame did not decode");
        }
    });
}

/// libjpeg-turbo's own planar decode, with nothing after it: as fast as a JPEG becomes pixels here.
double turboJpegCost(const MjpegClip& clip)
{
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    // Used only to size the planes: TurboJPEG takes the real subsampling from each JPEG's header
    // and writes accordingly. The packets must therefore need no more room than 4:2:2, whose
    // chroma planes have half the width and the full height. A 4:4:4 picture would write past
    // their ends.
    constexpr int kSubsampling = TJSAMP_422;
    std::array<std::vector<unsigned char>, 3> planes;
    // Stride 0 sizes a plane without padding between rows, which matches the null strides given to
    // the decode call below.
    for (int plane = 0; plane < 3; ++plane)
        planes[plane].resize(tjPlaneSizeYUV(plane, kWidth, 0, kHeight, kSubsampling));
    std::array<unsigned char*, 3> targets{planes[0].data(), planes[1].data(), planes[2].data()};
    return threadCostPerFrame(kFrames, [&] {
        for (const auto& packet : clip.packets) {
            const auto bytes = packet->bytes();
            if (tjDecompressToYUVPlanes(handle.get(), bytes.data(), bytes.size(), targets.data(), kWidth, nullptr,
                                        kHeight, 0)
                != 0)
                throw std::runtime_error(tjGetErrorStr2(handle.get()));
        }
    });
}

// The filter makes ffmpeg convert to limited range and interleave the chroma, so its cost covers
// finished NV12 and not just the decoded planes. Filtering is held to one thread, like the
// decoding.
Comparison againstFfmpeg()
{
    const MjpegClip clip;
    return {
        .ours = ourCost(clip),
        .peer = ffmpegCostPerFrame(kFrames, clip.ffmpegInput(),
                                   {"-filter_threads", "1", "-vf", "scale=out_range=limited,format=nv12"}),
    };
}

Comparison againstTurboJpeg()
{
    const MjpegClip clip;
    return {.ours = ourCost(clip), .peer = turboJpegCost(clip)};
}

/// The least processor time that decoding `jpeg` costs this process, on every thread, decoded or dropped.
double decodeCost(const std::vector<std::uint8_t>& jpeg)
{
    // The pool and the decoder are new for each picture, so nothing left over from one picture
    // changes the cost of the next.
    platform::BufferPool pool;
    const auto packet = pool.copy(jpeg);
    const platform::MediaType type{.subtype = platform::subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    platform::Nv12Decoder decoder;
    if (decoder.open(type, {}).failed())
        throw std::runtime_error("cannot set up");
    return costPerFrame(1, [&] { decoder.decode(packet); });
}

// Takes the maximum, not the mean, so that cheap pictures cannot hide an expensive one: costs of
// 4, 9 and 6 give 9. An empty list gives 0.
double costliest(const std::vector<std::vector<std::uint8_t>>& pictures)
{
    double most = 0;
    for (const auto& jpeg : pictures)
        most = std::max(most, decodeCost(jpeg));
    return most;
}

/// Packets made to cost the capture road most, each at the edge of what the decoder lets through or past it, against
/// a detailed camera frame of the same size.
Comparison costliestCraftedPacket()
{
    using Chroma = test::DetailedPicture::Chroma;
    const std::vector<std::uint8_t> genuine = test::detailedPicture({kWidth, kHeight});
    // The positional values follow the field order of DetailedPicture. Swapping two fields of the
    // same type there would still compile and quietly change these pictures.
    const std::vector<std::uint8_t> progressive =
        test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 75, true});
    // A refinement scan goes over coefficients already sent to add one more bit to each, so it
    // adds work without adding pixels. Both chroma layouts are tried because 4:4:4 carries 3
    // samples a pixel and 4:2:0 only 1.5.
    const auto refinements = [](Chroma chroma) {
        return test::detailedPicture(
            {.width = kWidth, .height = kHeight, .chroma = chroma, .scans = test::successiveRefinements(3)});
    };
    const auto lumaScan = test::detailedPicture(
        {.width = kWidth, .height = kHeight, .chroma = Chroma::k444, .scans = test::scanPerComponent(3)});
    // As long as four uncompressed frames, where no row is read.
    const std::size_t junk = std::size_t(8) * kWidth * kHeight;
    const auto tenScans = test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 95, false, true});
    // Adding a packet here can only raise the result, since the costliest one decides. At 1920 by
    // 1080, `junk` is 16,588,800 bytes, and `kWidth / 16` is 120, the number of 16-pixel units
    // across the picture.
    const double crafted = costliest({
        test::withRepeatedScans(test::detailedPicture({kWidth, kHeight, Chroma::k444, false, 95, true}), 29, 2),
        refinements(Chroma::k444),
        refinements(Chroma::k420),
        test::withRepeatedScans(lumaScan, 0, 30),
        test::withSegments(test::detailedPicture({kWidth, kHeight, Chroma::k444}), test::selfReferringExif(2000)),
        test::withLastScanCutShort(progressive),
        test::withSegments(progressive, test::exifWithThumbnail(test::libjpegPicture(160, 120, 3, true))),
        test::withJunkBeforeTheEnd(genuine, test::restartMarkers(junk)),
        test::withJunkBeforeTheEnd(genuine, test::stuffedZeros(junk)),
        test::withJunkBeforeScan(tenScans, 1, test::stuffedZeros(junk)),
        test::withFillInTheLastRow(test::detailedPicture({.width = kWidth, .height = kHeight, .restartUnits = 1}),
                                   kWidth / 16, junk),
    });
    return {.ours = crafted, .peer = decodeCost(genuine)};
}

/// The pictures that real encoders make that cost the decoder most, against the same frame.
Comparison costliestGenuinePicture()
{
    using Chroma = test::DetailedPicture::Chroma;
    // In the last picture the sampling factors differ between the two chroma planes: against
    // luma's 2 by 2, the first is halved in both directions and the second in only one, so they
    // need different upsampling.
    const double genuine = costliest({
        test::detailedPicture({kWidth, kHeight, Chroma::k422, false, 100, false, true}),
        test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 100, false, true}),
        test::detailedPicture({kWidth, kHeight, Chroma::k444, false, 95, false, true}),
        test::detailedPicture(
            {.width = kWidth, .height = kHeight, .quality = 90, .progressive = true, .restartUnits = 1}),
        test::progressiveTranscode(test::detailedPicture({kWidth, kHeight, Chroma::k422, false, 100})),
        // What libjpeg upsamples costs most after the scans.
        test::detailedPicture({.width = kWidth,
                               .height = kHeight,
                               .quality = 100,
                               .progressive = true,
                               .sampling = {{2, 2}, {1, 1}, {2, 1}}}),
    });
    return {.ours = genuine, .peer = decodeCost(test::detailedPicture({kWidth, kHeight}))};
}

// Each row is given the function itself, not its result, so defining these objects encodes no clip
// and decodes nothing.
const Row ffmpeg({.name = "MJPEG to NV12", .peer = "ffmpeg", .target = 0.55, .rounds = 3}, againstFfmpeg);
const Row turboJpeg({.name = "MJPEG to NV12, against planes", .peer = "TurboJPEG", .target = 1.15, .rounds = 3},
                    againstTurboJpeg);
const Row crafted({.name = "Costliest crafted MJPEG packet", .peer = "a genuine frame", .target = 6.0, .rounds = 3},
                  costliestCraftedPacket);
const Row genuine({.name = "Costliest genuine MJPEG picture", .peer = "a genuine frame", .target = 6.0, .rounds = 3},
                  costliestGenuinePicture);

} // namespace
} // namespace rerovo_vuz::bench
