#include "effects/chroma/cpu/chroma_key_cpu_engine.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

// The keyer's output for a set of studio scenes, kept as a hash per frame. Making the keyer faster must not move a
// single byte: a case that differs names the first frame that does. After a deliberate change of the pixels, run with
// REROVO_VUZ_WRITE_OUTPUTS=1 to write the file anew, and say in the commit why the pixels changed.

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;
using Params = ChromaKeyCpuParams;
using enum ChromaKeyPixelFormat;

const char* const kOutputsFile = TEST_DATA "/chroma_cpu_outputs.txt";
constexpr int kFrames = 4;

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

double smoothstep(double from, double to, double value)
{
    const double along = clamp01((value - from) / (to - from));
    return along * along * (3 - 2 * along);
}

/// The same small noise on every machine.
int noiseAt(int x, int y, int frame, int spread)
{
    // Unsigned, so that the products wrap rather than overflow.
    const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
    const auto uframe = static_cast<std::uint32_t>(frame + 1);
    auto value = (ux * 73856093u) ^ (uy * 19349663u) ^ (uframe * 83492791u);
    value = (value ^ (value >> 13)) * 0x5bd1e995u;
    value ^= value >> 15;
    return static_cast<int>(value % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
}

struct Shade {
    double r, g, b;

    Shade operator*(double factor) const { return {r * factor, g * factor, b * factor}; }
    Shade operator+(const Shade& other) const { return {r + other.r, g + other.g, b + other.b}; }
};

Shade mix(const Shade& from, const Shade& to, double amount)
{
    return from * (1 - amount) + to * amount;
}

/// A subject before an unevenly lit backdrop whose colour drifts from frame to frame, as a camera's white balance
/// does. The subject has a soft rim with the backdrop's colour spilt on it, strands of hair above it, a cyan patch and
/// a dark patch, and casts a shadow on the backdrop. `blue` asks for a blue backdrop.
Shade studioPixel(int x, int y, int width, int height, int frame, bool blue)
{
    const double u = width > 1 ? static_cast<double>(x) / (width - 1) : 0.5;
    const double v = height > 1 ? static_cast<double>(y) / (height - 1) : 0.5;
    const Shade green{10.0 + 2 * frame, 175.0 + 4 * frame - 40 * v, 62.0 - 3 * frame + 24 * u};
    const Shade key = blue ? Shade{green.r, green.b, green.g} : green;
    Shade backdrop = key + Shade{1, 1, 1} * noiseAt(x, y, frame, 4);

    const double shadowDistance = std::hypot(u - 0.78, v - 0.72) / 0.22;
    backdrop = backdrop * (1 - 0.5 * (1 - smoothstep(0.6, 1.0, shadowDistance)));

    const double centreX = 0.42 + 0.02 * frame;
    const double radial = std::hypot((u - centreX) / 0.22, (v - 0.58) / 0.34);
    const double rimPixels = (1 - radial) * 0.22 * width;
    const double cover = clamp01(rimPixels / 2.5 + 0.5);

    Shade subject{200.0 + noiseAt(x, y, frame + 7, 6), 140.0 - 30 * v, 110.0 + 20 * u};
    if (u > centreX && v > 0.6)
        subject = {60, 185, 190};
    if (u < centreX - 0.1 && v > 0.7)
        subject = {30, 42, 34};
    subject = mix(subject, key, 0.35 * (1 - smoothstep(0.0, 4.0, rimPixels)));
    Shade picture = mix(backdrop, subject, cover);

    // A red badge with hard edges across the rim, sprinkled with specks of yellow-green and pinholes of the backdrop.
    if (u > centreX - 0.27 && u < centreX - 0.1 && v > 0.45 && v < 0.62) {
        const int spot = (x * 3 + y * 5) % 17;
        picture = spot == 0 ? Shade{110, 210, 30} : spot == 7 ? backdrop : Shade{230, 60, 90};
    }

    const double topOfHead = 0.58 - 0.34;
    if (v < topOfHead + 0.06 && v > topOfHead - 0.16 && std::abs(u - centreX) < 0.15 && (x * 7 + y / 5) % 11 < 2) {
        const double strand = 0.35 + 0.1 * (noiseAt(x, 0, 0, 3) + 3);
        picture = mix(picture, {45, 32, 26}, strand);
    }
    return picture;
}

Shade backgroundPixel(int x, int y, int frame)
{
    return {static_cast<double>((x * 5 + frame * 9) % 256), static_cast<double>((y * 3) % 256),
            static_cast<double>((x + y) * 2 % 256)};
}

template <class PixelOf>
cv::Mat3b bgrImage(cv::Size size, PixelOf pixelOf)
{
    cv::Mat3b image(size);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const Shade pixel = pixelOf(x, y);
            const auto byte = [](double value) {
                return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
            };
            image(y, x) = {byte(pixel.b), byte(pixel.g), byte(pixel.r)};
        }
    }
    return image;
}

/// Limited-range BT.601, with one chroma sample for each 2 x 2 block (or what there is of one at an odd edge).
std::vector<std::uint8_t> planarYuv(const cv::Mat3b& bgr, ChromaKeyPixelFormat format, int stride)
{
    const int chromaWidth = (bgr.cols + 1) / 2;
    const int chromaHeight = (bgr.rows + 1) / 2;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * (bgr.rows + chromaHeight) + stride);
    const auto lumaOf = [](const cv::Vec3b& p) { return 16 + (65.481 * p[2] + 128.553 * p[1] + 24.966 * p[0]) / 255; };
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x)
            data[static_cast<std::size_t>(y) * stride + x] = static_cast<std::uint8_t>(lumaOf(bgr(y, x)) + 0.5);
    }
    const std::size_t chromaStart = static_cast<std::size_t>(stride) * bgr.rows;
    for (int cy = 0; cy < chromaHeight; ++cy) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            double u = 0;
            double w = 0;
            int count = 0;
            for (int y = 2 * cy; y < std::min(2 * cy + 2, bgr.rows); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, bgr.cols); ++x) {
                    const cv::Vec3b& p = bgr(y, x);
                    u += 128 + (-37.797 * p[2] - 74.203 * p[1] + 112.0 * p[0]) / 255;
                    w += 128 + (112.0 * p[2] - 93.786 * p[1] - 18.214 * p[0]) / 255;
                    ++count;
                }
            }
            const auto byte = [count](double value) { return static_cast<std::uint8_t>(value / count + 0.5); };
            if (format == Nv12) {
                data[chromaStart + static_cast<std::size_t>(cy) * stride + 2 * cx] = byte(u);
                data[chromaStart + static_cast<std::size_t>(cy) * stride + 2 * cx + 1] = byte(w);
            } else {
                const std::size_t plane = static_cast<std::size_t>(stride / 2) * (bgr.rows / 2);
                data[chromaStart + static_cast<std::size_t>(cy) * (stride / 2) + cx] = byte(u);
                data[chromaStart + plane + static_cast<std::size_t>(cy) * (stride / 2) + cx] = byte(w);
            }
        }
    }
    return data;
}

/// The picture laid out as the engine reads `format`, and its stride.
std::pair<std::vector<std::uint8_t>, int> laidOut(const cv::Mat3b& bgr, ChromaKeyPixelFormat format)
{
    if (format == Nv12 || format == I420) {
        const int stride = (bgr.cols + 1) / 2 * 2 + 4;
        return {planarYuv(bgr, format, stride), stride};
    }
    const int bytesPerPixel = format == Rgb || format == Bgr ? 3 : 4;
    const int stride = bgr.cols * bytesPerPixel + 8;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * bgr.rows, 0xee);
    for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b& p = bgr(y, x);
            // Edges of the subject come half covered, premultiplied, where the format has an alpha.
            const std::uint8_t alpha = (x + y) % 5 == 0 ? 128 : 255;
            const auto times = [alpha](std::uint8_t c) { return static_cast<std::uint8_t>((c * alpha + 127) / 255); };
            std::uint8_t* at = data.data() + static_cast<std::size_t>(y) * stride + x * bytesPerPixel;
            const std::uint8_t r = times(p[2]);
            const std::uint8_t g = times(p[1]);
            const std::uint8_t b = times(p[0]);
            switch (format) {
            case Rgba:
                at[0] = r, at[1] = g, at[2] = b, at[3] = alpha;
                break;
            case Bgra:
                at[0] = b, at[1] = g, at[2] = r, at[3] = alpha;
                break;
            case Argb:
                at[0] = alpha, at[1] = r, at[2] = g, at[3] = b;
                break;
            case Rgb:
                at[0] = p[2], at[1] = p[1], at[2] = p[0];
                break;
            default:
                at[0] = p[0], at[1] = p[1], at[2] = p[2];
                break;
            }
        }
    }
    return {data, stride};
}

std::uint64_t hashOf(const std::vector<Rgba8>& pixels)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const Rgba8& pixel : pixels) {
        for (const std::uint8_t byte : {pixel.r, pixel.g, pixel.b, pixel.a})
            hash = (hash ^ byte) * 1099511628211ull;
    }
    return hash;
}

/// What the chroma key stage asks for when it keys on the CPU.
Params stageParams()
{
    return {.dilatePasses = 1,
            .blurRadius = 2,
            .alphaLow = 0.01f,
            .alphaHigh = 0.99f,
            .edgeDecontaminate = 0.12f,
            .temporalSmoothing = 0.65f};
}

/// About the backdrop's colour in the first frame.
Params fixed(Params params)
{
    params.keyPreset = KeyPreset::Custom;
    params.keyColor = {12, 165, 70};
    params.detectionMethod = DetectionMethod::Fixed;
    return params;
}

struct Case {
    const char* name;
    cv::Size size;
    ChromaKeyPixelFormat format;
    bool background;
    bool blueBackdrop;
    Params params;
};

const Case kCases[] = {
    {"stage, behind", {128, 72}, Nv12, true, false, stageParams()},
    {"stage, alone, odd", {97, 55}, Nv12, false, false, stageParams()},
    {"stage, wide", {250, 40}, Nv12, true, false, stageParams()},
    {"fixed", {77, 45}, Bgr, false, false, fixed({})},
    {"fixed colour, rescues",
     {63, 41},
     Bgra,
     true,
     false,
     {.keyPreset = KeyPreset::Custom,
      .keyColor = {12, 165, 70},
      .detectionMethod = DetectionMethod::FixedColor,
      .multiSampleDistance = false,
      .shadowKeep = 0.8f,
      .darkDetail = 1,
      .detail = 0.7f,
      .greenForegroundKeep = true}},
    {"blue, shaped",
     {90, 66},
     I420,
     false,
     true,
     {.detectionMethod = DetectionMethod::TrackedBlue, .erodePasses = 1, .dilatePasses = 2, .sharpen = true}},
    {"either, toned",
     {81, 49},
     Rgba,
     true,
     false,
     {.detectionMethod = DetectionMethod::TrackedEither,
      .contrast = 0.4f,
      .brightness = -0.1f,
      .gamma = 0.6f,
      .opacity = 0.9f,
      .blurRadius = 3,
      .edgeDecontaminate = 1,
      .temporalSmoothing = 0.3f}},
    {"argb, soft", {66, 38}, Argb, false, false, fixed({.smoothness = 0.1f, .gamma = -0.5f, .erodePasses = 2})},
    {"rgb, one column", {1, 23}, Rgb, false, false, fixed(stageParams())},
    {"bgr, one row", {31, 1}, Bgr, true, false, fixed({.blurRadius = 1})},
};

/// One hash per frame.
std::vector<std::uint64_t> keyCase(const Case& c, const KeyKernels& kernels = KeyKernels::chosen())
{
    ChromaKeyCpuEngine engine(kernels);
    engine.setParams(c.params);
    std::vector<std::uint64_t> hashes;
    std::vector<Rgba8> output(static_cast<std::size_t>(c.size.area()));
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto [input, stride] =
            laidOut(bgrImage(c.size,
                             [&](int x, int y) {
                                 return studioPixel(x, y, c.size.width, c.size.height, frame, c.blueBackdrop);
                             }),
                    c.format);
        const ChromaKeyFrame frameOf{input.data(), c.size.width, c.size.height, stride, c.format};
        ChromaKeyCpuEngine::Result result;
        if (c.background) {
            const auto behind =
                laidOut(bgrImage(c.size, [&](int x, int y) { return backgroundPixel(x, y, frame); }), c.format);
            EXPECT_EQ(behind.second, stride);
            result = engine.processComposite(frameOf, behind.first.data(), output.data());
        } else {
            result = engine.process(frameOf, output.data());
        }
        EXPECT_EQ(result, ChromaKeyCpuEngine::Result::Ok) << c.name;
        hashes.push_back(hashOf(output));
    }
    return hashes;
}

std::map<std::string, std::vector<std::uint64_t>> readOutputs()
{
    std::map<std::string, std::vector<std::uint64_t>> outputs;
    std::ifstream file(kOutputsFile);
    for (std::string line; std::getline(file, line);) {
        const auto tab = line.find('\t');
        std::istringstream hashes(line.substr(tab + 1));
        for (std::uint64_t hash; hashes >> std::hex >> hash;)
            outputs[line.substr(0, tab)].push_back(hash);
    }
    return outputs;
}

TEST(CpuEngineOutputs, StayTheSameInEitherCopyOnAnyNumberOfThreads)
{
    // The stored outputs were made by the keyer before it was made fast, and only such code may add to them: a case
    // without any fails here with the line that this build would store for it.
    const auto expected = readOutputs();
    for (const Case& c : kCases) {
        if (!expected.contains(c.name)) {
            std::ostringstream line;
            line << c.name << '\t' << std::hex;
            for (const std::uint64_t hash : keyCase(c))
                line << hash << ' ';
            ADD_FAILURE() << "no outputs stored for " << c.name << " in " << kOutputsFile << "; this build makes\n"
                          << line.str();
        }
    }
    ASSERT_EQ(expected.size(), std::size(kCases)) << "the cases and " << kOutputsFile << " differ";
    std::vector<std::pair<const char*, KeyKernels>> copies{{"baseline", KeyKernels::baseline()}};
    if (cpuRunsAvx2())
        copies.emplace_back("avx2", KeyKernels::avx2());
    const int threads = cv::getNumThreads();
    for (const auto& [copy, kernels] : copies) {
        for (const int useThreads : {1, threads}) {
            cv::setNumThreads(useThreads);
            for (const Case& c : kCases) {
                const std::vector<std::uint64_t> hashes = keyCase(c, kernels);
                const std::vector<std::uint64_t>& wanted = expected.at(c.name);
                const auto [ours, theirs] = std::ranges::mismatch(hashes, wanted);
                EXPECT_EQ(ours, hashes.end()) << c.name << " in the " << copy << " copy on " << useThreads
                                              << " threads differs from frame " << ours - hashes.begin();
            }
        }
    }
    cv::setNumThreads(threads);
}

} // namespace
} // namespace rerovo_vuz::test
