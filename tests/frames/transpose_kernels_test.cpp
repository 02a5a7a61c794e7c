/*
 * Checks each build of the transpose kernels against a plain loop that moves one sample at a time.
 * Both get the same source and equally filled targets, over a range of sizes, sample widths and
 * row directions, and the whole target buffers are compared.
 */
#include "frames/transpose_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace rerovo_vuz::test {
namespace {

using Transpose = void (*)(SampleRows, SampleRows, int, int);

// One build of the kernels, for samples of one byte and of two; the name tells them apart in a
// failure message.
struct Copy {
    const char* name;
    Transpose bytes;
    Transpose pairs;
};

// The AVX2 build is added only where the processor supports it, since running it elsewhere would
// stop the tests with an illegal instruction.
std::vector<Copy> copiesThatRunHere()
{
    std::vector<Copy> copies{{"baseline", simd_baseline::transposeBytes, simd_baseline::transposePairs}};
    if (cpuRunsAvx2())
        copies.push_back({"avx2", simd_avx2::transposeBytes, simd_avx2::transposePairs});
    return copies;
}

/// Of a plane with padded rows, read from the top or from the bottom.
SampleRows rowsOf(std::vector<unsigned char>& plane, int rows, std::ptrdiff_t step, bool reversed)
{
    // Reading from the bottom starts at the last row and steps backwards: 3 rows at a step of 10
    // start at byte 20 with a step of -10.
    return {plane.data() + (reversed ? step * (rows - 1) : 0), reversed ? -step : step};
}

/// One sample at a time.
void transposeSlowly(SampleRows source, SampleRows target, int width, int height, int sampleBytes)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Column x of the source becomes row x of the target, and row y becomes column y.
            std::memcpy(target.first + target.step * x + y * sampleBytes,
                        source.first + source.step * y + x * sampleBytes, sampleBytes);
        }
    }
}

TEST(TransposeKernels, EveryCopyMatchesTheSlowWayAtEverySizeAndDirection)
{
    // Whole tiles, ragged edges that overlap the last tile, and sizes below one tile.
    const std::vector<std::pair<int, int>> sizes{{16, 16}, {48, 32}, {37, 21}, {18, 50}, {9, 8}, {7, 3}, {1, 1}};
    constexpr int kPadding = 5;
    for (const Copy& copy : copiesThatRunHere()) {
        for (const int sampleBytes : {1, 2}) {
            for (const auto& [width, height] : sizes) {
                for (const int direction : {0, 1, 2, 3}) {
                    const std::ptrdiff_t sourceStep = width * sampleBytes + kPadding;
                    // The target has width rows of height samples, so its step follows from the
                    // height.
                    const std::ptrdiff_t targetStep = height * sampleBytes + kPadding;
                    std::vector<unsigned char> source(sourceStep * height);
                    std::iota(source.begin(), source.end(), 0);
                    // The filler also covers the padding. Both targets start out the same, so a
                    // kernel that writes past the end of a row shows up in the comparison.
                    std::vector<unsigned char> ours(targetStep * width, 0xee);
                    std::vector<unsigned char> slow = ours;

                    // Bit 0 reverses the source and bit 1 the target, so 0 to 3 cover all four
                    // combinations.
                    const bool sourceReversed = (direction & 1) != 0;
                    const bool targetReversed = (direction & 2) != 0;
                    const SampleRows from = rowsOf(source, height, sourceStep, sourceReversed);
                    (sampleBytes == 1 ? copy.bytes : copy.pairs)(from, rowsOf(ours, width, targetStep, targetReversed),
                                                                 width, height);
                    transposeSlowly(from, rowsOf(slow, width, targetStep, targetReversed), width, height, sampleBytes);
                    EXPECT_EQ(ours, slow) << copy.name << " " << sampleBytes << "-byte samples, " << width << " x "
                                          << height << ", direction " << direction;
                }
            }
        }
    }
}

} // namespace
} // namespace rerovo_vuz::test
