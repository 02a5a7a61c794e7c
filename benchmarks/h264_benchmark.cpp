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

// 4K, where a packet may hold the most slices for each that the decoder holds at once.
constexpr int kWidth4k = 3840;
constexpr int kHeight4k = 2160;
constexpr int kRuns = 3;

/// The least processor time of the whole process for decoding `last` after `before`, each run on a decoder of its own:
/// all of it is the capture thread's unless the decoder hands work to threads of its own.
double leastCost(std::span<const test::Bytes> before, const test::Bytes& last)
{
    const platform::MediaType type{.subtype = platform::subtype::kH264, .size = {kWidth4k, kHeight4k}};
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

Comparison costliestCraftedPacket()
{
    const test::H264Scene scene = test::sceneOf(kWidth4k, kHeight4k);
    const std::span<const test::Bytes> lead = std::span(scene.lead).first(scene.lead.size() - 1);
    Comparison result{.peer = leastCost(std::span(scene.lead).first(1), scene.moving)};
    for (const test::CraftedH264Packet& crafted : test::craftedPackets(scene, kWidth4k, kHeight4k))
        result.ours = std::max(result.ours, leastCost(lead, crafted.packet));
    return result;
}

const Row row(
    {.name = "Costliest crafted H.264 packet", .peer = "a genuine P picture", .target = 3.0, .unit = "ms at 4K,"},
    costliestCraftedPacket);

} // namespace
} // namespace rerovo_vuz::bench
