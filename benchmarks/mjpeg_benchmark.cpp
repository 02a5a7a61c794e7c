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

    QStringList ffmpegInput() const { return {"-threads", "1", "-f", "mjpeg", "-i", m_file.fileName()}; }

    const platform::MediaType type{.subtype = platform::subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    std::vector<std::shared_ptr<platform::PooledBuffer>> packets;

private:
    platform::BufferPool m_pool;
    QTemporaryFile m_file;
};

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
    constexpr int kSubsampling = TJSAMP_422;
    std::array<std::vector<unsigned char>, 3> planes;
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

/// The least processor time that decoding `jpeg` costs the calling thread, decoded or dropped.
double decodeCost(const std::vector<std::uint8_t>& jpeg)
{
    platform::BufferPool pool;
    const auto packet = pool.copy(jpeg);
    const platform::MediaType type{.subtype = platform::subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    return threadCostPerFrame(1, [&] {
        platform::Nv12Decoder decoder;
        if (decoder.open(type, {}).failed())
            throw std::runtime_error("cannot set up");
        decoder.decode(packet);
    });
}

/// Packets made to cost the capture thread most, each at the edge of what it admits or past it, against a detailed
/// camera frame of the same size.
Comparison costliestCraftedPacket()
{
    using Chroma = test::DetailedPicture::Chroma;
    const std::vector<std::uint8_t> genuine = test::detailedPicture({kWidth, kHeight});
    const std::vector<std::uint8_t> progressive =
        test::detailedPicture({kWidth, kHeight, Chroma::k420, false, 75, true});
    std::vector<std::uint8_t> comments;
    for (int comment = 0; comment < 16'000; ++comment)
        comments.insert(comments.end(), {0xFF, 0xFE, 0x00, 0x02});
    const std::vector<std::vector<std::uint8_t>> crafted{
        test::withSegments(test::detailedPicture({kWidth, kHeight, Chroma::k444}), test::selfReferringExif(400)),
        test::withSegments(genuine, comments),
        test::detailedPicture({kWidth, kHeight, Chroma::k422, true}),
        test::withDeclaredSize(test::libjpegPicture(16, 16, 3, true), 16248, 16248),
        test::withLastScanCutShort(progressive),
        test::withLastScanCutShort(test::detailedPicture({kWidth, kHeight - 8, Chroma::k420, false, 75, true})),
        test::withSegments(progressive, test::exifWithThumbnail(test::libjpegPicture(160, 120, 3, true))),
    };
    double costliest = 0;
    for (const auto& jpeg : crafted)
        costliest = std::max(costliest, decodeCost(jpeg));
    return {.ours = costliest, .peer = decodeCost(genuine)};
}

const Row ffmpeg({.name = "MJPEG to NV12", .peer = "ffmpeg", .target = 0.55, .rounds = 3}, againstFfmpeg);
const Row turboJpeg({.name = "MJPEG to NV12, against planes", .peer = "TurboJPEG", .target = 1.15, .rounds = 3},
                    againstTurboJpeg);
const Row crafted({.name = "Costliest crafted MJPEG packet", .peer = "a genuine frame", .target = 3.0, .rounds = 3},
                  costliestCraftedPacket);

} // namespace
} // namespace rerovo_vuz::bench
