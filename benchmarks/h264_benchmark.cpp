#include "comparison.h"

#include "platform/linux/nv12_decoder.h"
#include "support/h264_packets.h"
#include "support/thread_time.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>

namespace rerovo_vuz::bench {
namespace {

constexpr int kRuns = 3;

/// The least processor time of the whole process for decoding `last` after `before`, each run on a decoder of its own:
/// all of it is the capture thread's unless the decoder hands work to threads of its own.
double leastCost(int width, int height, std::span<const test::Bytes> before, const test::Bytes& last)
{
    const platform::MediaType type{.subtype = platform::subtype::kH264,
                                   .size = {std::uint32_t(width), std::uint32_t(height)}};
    platform::BufferPool pool;
    double least = std::numeric_limits<double>::infinity();
    for (int run = 0; run < kRuns; ++run) {
        platform::Nv12Decoder decoder;
        if (decoder.open(type, {}).failed())
            throw std::runtime_error("cannot set up");
        for (const test::Bytes& packet : before)
            decoder.decode(pool.copy(packet));
        const auto packet = pool.copy(last);
        const auto start = test::processCpuTime();
        decoder.decode(packet);
        least = std::min(least, std::chrono::duration<double, std::milli>(test::processCpuTime() - start).count());
    }
    return least;
}

/// Of the crafted slices, which go on from the scene's still pictures, and of the messages beside its moving picture,
/// which follows its first.
Comparison costliestCraftedPacket(int width, int height)
{
    const test::H264Scene scene = test::sceneOf(width, height);
    const std::span<const test::Bytes> first = std::span(scene.lead).first(1);
    const std::span<const test::Bytes> lead = std::span(scene.lead).first(scene.lead.size() - 1);
    Comparison result{.peer = leastCost(width, height, first, scene.moving)};
    for (const test::CraftedH264Packet& crafted : test::craftedPackets(scene, width, height))
        result.ours = std::max(result.ours, leastCost(width, height, lead, crafted.packet));
    for (const test::CraftedH264Packet& crafted : test::craftedMessages(scene, width, height))
        result.ours = std::max(result.ours, leastCost(width, height, first, crafted.packet));
    return result;
}

// 4K, where a packet may hold the most slices for each that the decoder holds at once; 640x480, where a packet's
// messages weigh the most beside its picture.
const Row at4k({.name = "Costliest crafted H.264 packet",
                .peer = "a genuine P picture",
                .target = 3.0,
                .unit = "ms at 4K,",
                .rounds = 3},
               [] { return costliestCraftedPacket(3840, 2160); });
const Row at640x480({.name = "Costliest crafted H.264 packet, 640x480",
                     .peer = "a genuine P picture",
                     .target = 3.0,
                     .unit = "ms at 640x480,",
                     .rounds = 3},
                    [] { return costliestCraftedPacket(640, 480); });

} // namespace
} // namespace rerovo_vuz::bench
