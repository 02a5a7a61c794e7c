#include "effects/effect_pipeline.h"
#include "effects/gl/nv12_encoder.h"
#include "support/gl_faults.h"
#include "support/nv12_pictures.h"

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;

TEST(EffectPipeline, OrientsOnTheCpuByteForByte)
{
    const struct {
        int rotation;
        OrientationTransform final;
        int turned;
        const char* statusWithoutGpu;
    } cases[] = {
        {90, {}, 90, "ok_orientation"},
        {-90, {}, 270, "ok_orientation"},
        {90, {.rotation = 270}, 90, "ok_cpu_simd_final_frame"},
        {270, {true, false, 180}, 270, "ok_cpu_simd_final_frame"},
        {45, {.flipVertical = true}, 0, "ok_cpu_simd_final_frame"},
    };
    EffectPipeline withGpu;
    EffectPipeline withoutGpu;
    withoutGpu.disableGpu();
    for (const cv::Mat& nv12 : {noise(80, 38).colRange(0, 54), noise(6, 4)}) {
        for (const auto& [rotation, final, turned, statusWithoutGpu] : cases) {
            SCOPED_TRACE(rotation);
            AnalysisInput input = inputOf(nv12);
            input.rotation = rotation;
            input.finalFlipHorizontal = final.flipHorizontal;
            input.finalFlipVertical = final.flipVertical;
            input.finalRotation = final.rotation;
            const cv::Mat expected = oriented(oriented(nv12, {.rotation = turned}), final);

            const EffectStageResult result = withGpu.process(input, {});
            EXPECT_EQ(result.status, "ok_cpu_simd_final_frame");
            EXPECT_EQ(difference(imageOf(result), expected), 0);
            const EffectStageResult fallback = withoutGpu.process(input, {});
            EXPECT_EQ(fallback.status, statusWithoutGpu);
            EXPECT_EQ(difference(imageOf(fallback), expected), 0);
        }
    }
}

TEST(EffectPipeline, OrientsAFrameThatExistsOnlyAsBgr)
{
    const cv::Mat bgr = nv12ToBgr(gradient());
    AnalysisInput input = inputOf({});
    input.rotation = 90;
    EffectPipeline pipeline;

    const EffectStageResult onGpu = pipeline.process(input, bgr);
    EXPECT_EQ(onGpu.status, "ok_gl_final_frame");
    EXPECT_EQ(difference(imageOf(onGpu), oriented(bgrToNv12(bgr), {.rotation = 90})), 0);

    pipeline.disableGpu();
    const EffectStageResult onCpu = pipeline.process(input, bgr);
    EXPECT_EQ(onCpu.status, "ok_orientation");
    EXPECT_LE(difference(imageOf(onCpu), imageOf(onGpu)), kColourTolerance);
    EXPECT_EQ(pipeline.process(input, {}).status, "orientation_input_missing");
}

TEST(EffectPipeline, BypassPacksAFrameThatNeedsNothingElse)
{
    const cv::Mat padded = noise(80, 48).colRange(0, 64);
    AnalysisInput input = inputOf(padded);
    input.beauty.beautyEnabled = true;
    EffectPipeline pipeline;
    EXPECT_EQ(pipeline.process(input, {}).status, "effect_session_missing");

    const EffectStageResult result = pipeline.processBypass(input, {}, "why");
    EXPECT_EQ(difference(imageOf(result), padded), 0);
    EXPECT_EQ(result.status, "");
    EXPECT_EQ(result.reason, "beauty:why");

    input.height = 96;
    EXPECT_FALSE(pipeline.processBypass(input, {}, "why").valid);
}

TEST(EffectPipeline, LightPreviewIsOrientedAndAnAwkwardSizeDoesNotCostTheGpu)
{
    const struct {
        cv::Mat nv12;
        const char* status;
        const char* reason;
    } cases[] = {
        {gradient(54, 48), "ok_cpu_light_preview_fallback", "light_preview_gpu:effect_gpu_invalid_nv12_frame"},
        {gradient(64, 50), "ok_cpu_light_preview_fallback", "light_preview_gpu:effect_gpu_invalid_final_dimensions"},
        {gradient(), "ok_gl_light_preview", ""},
    };
    EffectPipeline pipeline;
    for (const auto& [nv12, status, reason] : cases) {
        AnalysisInput input = inputOf(nv12);
        input.rotation = 90;
        input.finalFlipHorizontal = true;
        const EffectStageResult result = pipeline.renderLightPreview(input);
        EXPECT_EQ(result.status, status);
        EXPECT_EQ(result.reason, reason);
        EXPECT_LE(difference(imageOf(result), oriented(oriented(nv12, {.rotation = 90}), {.flipHorizontal = true})),
                  kColourTolerance);
    }
    EXPECT_EQ(pipeline.renderLightPreview({}).status, "light_preview_input_missing");
}

TEST(EffectPipeline, LightPreviewThatCannotBeReadBackCostsOnlyThatFrame)
{
    AnalysisInput input = inputOf(gradient(64, 48));
    input.rotation = 90;
    EffectPipeline pipeline;
    {
        // Only the target that the oriented picture is packed into has this size.
        const QSize packed = packedNv12Size({48, 64});
        const Fault noMemory = interpose(gl.TexImage2D, [packed](auto real, auto target, auto level, auto format,
                                                                 GLsizei width, GLsizei height, auto... rest) {
            if (QSize(width, height) == packed)
                raiseGlError();
            else
                real(target, level, format, width, height, rest...);
        });
        const EffectStageResult failed = pipeline.renderLightPreview(input);
        EXPECT_EQ(failed.status, "ok_cpu_light_preview_fallback");
        EXPECT_EQ(failed.reason, "light_preview_gpu:effect_gpu_nv12_target_allocate_failed");
    }
    EXPECT_EQ(pipeline.renderLightPreview(input).status, "ok_gl_light_preview");
    input.rotation = 0;
    input.greenScreenEnabled = true;
    input.greenScreenBackgroundEnabled = false;
    EXPECT_EQ(pipeline.process(input, {}).status, "ok_gl_chroma");
}

} // namespace
} // namespace rerovo_vuz::test
