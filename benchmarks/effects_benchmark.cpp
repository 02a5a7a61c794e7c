/*
 * Measures NV12 rotation on the CPU against ffmpeg, and what the GPU effect chain transfers and
 * allocates once it has settled. The two GPU rows each build a SteadyChain of their own, whose
 * constructor does all the work and leaves the counts in `traffic` to be read afterwards.
 */
#include "clip.h"

#include "effects/cpu_frames.h"
#include "effects/sdk/sdk_provider.h"
#include "frames/conversion.h"
#include "support/effect_files.h"
#include "support/gl_faults.h"

namespace rerovo_vuz::bench {
namespace {

constexpr int kFrames = 60;

/// As a stream turns its frames: the mailbox holds the newest while the next is made.
Comparison rotateNv12()
{
    const cv::Mat picture = cameraPicture(0);
    const Clip clip(kFrames, [&](int) { return picture; });
    bytedance_cv::StageFrame newest;
    const auto rotateAll = [&] {
        for (const cv::Mat& frame : clip.frames) {
            newest = bytedance_cv::transformedNv12({frame.data, kWidth, kHeight, kWidth}, {.rotation = 90}, {});
        }
    };
    return {
        .ours = threadCostPerFrame(kFrames, rotateAll),
        .peer = ffmpegCostPerFrame(kFrames, clip.ffmpegInput(), {"-filter_threads", "1", "-vf", "transpose=cclock"}),
    };
}

/// Runs the GPU chain, with every stage on, until every ring has gone round, then counts what `kSteadyFrames` more
/// frames cost.
class SteadyChain {
public:
    static constexpr int kSteadyFrames = 10;

    SteadyChain()
    {
        qputenv("TESSIK_BYTED_CV_ROOT", STANDIN_EFFECT_SDK_ROOT);
        const test::EffectFiles files;
        bytedance_cv::BytedanceCvProvider provider;
        bytedance_cv::AnalysisInput input;
        input.setNv12Frame(bgrToNv12(cameraPicture(0)));
        input.beauty.whiten = 1;
        input.greenScreenEnabled = true;
        input.greenScreen.autoColor = true;
        input.backgroundImagePath = files.image("background.bmp", cameraPicture(1));
        input.filterPath = files.cube("table.cube", 33, test::warmTable);
        input.finalRotation = 90;
        input.structuralRevision = 1;

        // Frames -10 to -1 warm the chain up, and the counters restart just before frame 0, so
        // exactly ten frames are counted.
        for (int frame = -kSteadyFrames; frame < kSteadyFrames; ++frame) {
            if (frame == 0)
                traffic.restart();
            const bytedance_cv::AnalysisOutput output = provider.analyze(input);
            // Without this check a chain that fell back to another path could show few transfers
            // or allocations and pass for a good result. Warm-up frames are not held to it.
            if (frame >= 0 && (output.status != "ok_gl_final_frame" || !output.reason.isEmpty()))
                throw std::runtime_error("the GPU chain did not run: " + output.runtimeStateJson.toStdString());
        }
    }

    test::GlTraffic traffic;

private:
    /// A GPU that falls behind would skip frames, and they would not be counted.
    const test::Fault m_prompt = test::interpose(gl.Flush, [](auto) { gl.Finish(); });
};

Comparison gpuTransfers()
{
    const SteadyChain chain;
    // NV12 has two planes, so two uploads count as one transfer. Over ten frames, 20 uploads and
    // 10 readbacks give (10 + 10) / 10 = 2, which just meets the target. Dividing by 2.0 keeps an
    // odd upload from being lost.
    return {.ours = (chain.traffic.uploads / 2.0 + chain.traffic.readbacks) / SteadyChain::kSteadyFrames, .peer = 2};
}

// The row's target is 0, so even one new object in the ten frames misses it: 1 / 10 is above 0.
Comparison gpuAllocations()
{
    const SteadyChain chain;
    return {.ours = static_cast<double>(chain.traffic.allocations), .peer = SteadyChain::kSteadyFrames};
}

const Row rotation({.name = "Rotate NV12 by 90 degrees", .peer = "ffmpeg", .target = 0.5, .rounds = 3}, rotateNv12);
const Row transfers({.name = "GPU chain, transfers per frame", .peer = "one each way", .unit = "x"}, gpuTransfers);
const Row allocations({.name = "GPU chain, new GL objects", .peer = "frames", .target = 0, .unit = "x"},
                      gpuAllocations);

} // namespace
} // namespace rerovo_vuz::bench
