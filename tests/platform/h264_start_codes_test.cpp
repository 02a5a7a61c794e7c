#include "platform/h264_start_codes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

/// The search that the quicker one replaced: every byte in turn.
H264StartCode searchedByteByByte(H264Bytes data, std::size_t from)
{
    for (std::size_t at = from; at + 3 <= data.size(); ++at) {
        if (data[at] != 0 || data[at + 1] != 0)
            continue;
        if (data[at + 2] == 1)
            return {at, 3};
        if (data[at + 2] == 0 && at + 4 <= data.size() && data[at + 3] == 1)
            return {at, 4};
    }
    return {data.size(), 0};
}

// Bytes of the few values that make and unmake codes, in every order that a short run of them can take, and every
// place to search from.
TEST(H264StartCodes, AreFoundWhereTheByteByByteSearchFoundThem)
{
    constexpr std::array<std::uint8_t, 6> kValues{0, 0, 1, 3, 0x65, 0xFF};
    constexpr int kRuns = 2000;
    constexpr int kLongest = 24;
    std::minstd_rand random(7);
    for (int run = 0; run < kRuns; ++run) {
        std::vector<std::uint8_t> bytes(random() % (kLongest + 1));
        for (std::uint8_t& byte : bytes)
            byte = kValues[random() % kValues.size()];
        for (std::size_t from = 0; from <= bytes.size(); ++from) {
            const H264StartCode expected = searchedByteByByte(bytes, from);
            const H264StartCode found = findStartCode(bytes, from);
            ASSERT_EQ(found.position, expected.position) << "run " << run << " from " << from;
            ASSERT_EQ(found.length, expected.length) << "run " << run << " from " << from;
        }
    }
}

} // namespace
} // namespace rerovo_vuz::platform
