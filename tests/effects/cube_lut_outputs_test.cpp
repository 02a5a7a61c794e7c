#include "effects/lut/cube_lut.h"
#include "effects/lut/cube_lut_kernels.h"
#include "support/effect_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace rerovo_vuz::bytedance_cv {
namespace {

/// A table of `size` points a side over the given domain, filled from `colour`.
CubeLut tableOf(int size, const std::function<cv::Vec3d(double, double, double)>& colour, float low = 0, float high = 1)
{
    CubeLut lut{.size = size, .domainMin = {low, low, low}, .domainMax = {high, high, high}};
    const double last = size - 1;
    for (int b = 0; b < size; ++b) {
        for (int g = 0; g < size; ++g) {
            for (int r = 0; r < size; ++r) {
                const cv::Vec3d out = colour(r / last, g / last, b / last);
                lut.entries.push_back({float(out[0]), float(out[1]), float(out[2]), 0});
            }
        }
    }
    return lut;
}

/// Many colours, and an odd width, so that a row ends part of the way through a vector.
cv::Mat colourfulPicture()
{
    cv::Mat bgr(97, 257, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7 + y * 13), uchar(y * 3 + x / 2), uchar(x));
    }
    return bgr;
}

std::uint64_t hashOf(const cv::Mat& image)
{
    std::uint64_t hash = 14695981039346656037u;
    for (int y = 0; y < image.rows; ++y) {
        const auto* row = image.ptr<uchar>(y);
        for (std::size_t index = 0; index < image.cols * image.elemSize(); ++index)
            hash = (hash ^ row[index]) * 1099511628211u;
    }
    return hash;
}

using FilterRow = void (*)(const CubeLutPass&, std::uint8_t*, int);

std::vector<std::pair<const char*, FilterRow>> copiesThatRunHere()
{
    std::vector<std::pair<const char*, FilterRow>> copies{{"baseline", simd_baseline::filterCubeLutRow}};
    if (cpuRunsAvx2())
        copies.emplace_back("avx2", simd_avx2::filterCubeLutRow);
    return copies;
}

// Hashes of what the filter made of these scenes before it had a copy for each instruction set; every copy must
// still make exactly that.
TEST(CubeLutOutputs, EveryCopyMakesThePicturesThatTheFilterAlwaysMade)
{
    struct Scene {
        CubeLut lut;
        float intensity;
        std::uint64_t hash;
    };
    const Scene scenes[] = {
        {tableOf(33, test::warmTable), 1, 0xbb1a6ab91f116904},
        {tableOf(33, test::warmTable), 0.37f, 0x7ee1674f7d4cf13a},
        {tableOf(17, test::negativeTable), 1, 0xd130dcb1219dd674},
        {tableOf(2, test::warmTable, 0.1f, 0.9f), 0.8f, 0x0e52c1b5d67be879},
    };
    for (const auto& [name, filterRow] : copiesThatRunHere()) {
        for (const Scene& scene : scenes) {
            SCOPED_TRACE(testing::Message() << name << ", " << scene.lut.size << " points, " << scene.intensity);
            const CpuCubeLut table(scene.lut);
            cv::Mat picture = colourfulPicture();
            for (int y = 0; y < picture.rows; ++y)
                filterRow(table.pass(scene.intensity), picture.ptr<std::uint8_t>(y), picture.cols);
            EXPECT_EQ(hashOf(picture), scene.hash);

            cv::Mat whole = colourfulPicture();
            table.apply(scene.intensity, whole);
            EXPECT_EQ(hashOf(whole), scene.hash);
        }
    }
}

} // namespace
} // namespace rerovo_vuz::bytedance_cv
