#include "comparison.h"

#include "platform/linux/nv12_decoder.h"
#include "platform/simulated/packet_encoder.h"

#include <QTemporaryFile>

namespace rerovo_vuz::bench {
namespace {

constexpr int kFrames = 60;

Comparison mjpegToNv12()
{
    const platform::MediaType type{.subtype = platform::subtype::kMjpg, .size = {kWidth, kHeight}, .rate = {30}};
    simulation::PacketEncoder encoder;
    platform::Nv12Decoder decoder;
    QTemporaryFile file;
    if (encoder.open(type).failed() || decoder.open(type, {}).failed() || !file.open())
        throw std::runtime_error("cannot set up");

    platform::BufferPool pool;
    std::vector<std::shared_ptr<platform::PooledBuffer>> packets;
    for (int number = 0; number < kFrames; ++number) {
        const auto bytes = packets.emplace_back(encoder.encode(cameraPicture(number), pool))->bytes();
        file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
    }
    file.close();

    const auto decodeAll = [&] {
        for (const auto& packet : packets) {
            if (!decoder.decode(packet))
                throw std::runtime_error("a frame did not decode");
        }
    };
    return {
        .ours = costPerFrame(kFrames, decodeAll),
        .peer = ffmpegCostPerFrame(kFrames, {"-threads", "1", "-f", "mjpeg", "-i", file.fileName()},
                                   {"-filter_threads", "1", "-vf", "scale=out_range=limited,format=nv12"}),
    };
}

const Row row({.name = "MJPEG to NV12", .peer = "ffmpeg", .target = 1.0}, mjpegToNv12);

} // namespace
} // namespace rerovo_vuz::bench
