#include "camera/frame_router.h"

#include "platform/linux/buffer_pool.h"
#include "support/test_clock.h"

#include <gtest/gtest.h>

namespace rerovo_vuz {
namespace {

struct Routing {
    /// Names everything that one frame leaves behind.
    std::string route(bool converted = false)
    {
        const auto buffer = platform::BufferPool().take(8 * 4 * 3 / 2);
        const EffectHandOver handOver = router.route({buffer->bytes(), 8, 4, converted ? nullptr : buffer});
        const auto& input = handOver.input;
        const std::pair<bool, const char*> products[] = {
            {buffers.faceFrames.take().has_value(), "face "},
            {buffers.lightLinkageAnalysisFrames.take().has_value(), "analysis "},
            {buffers.lightPreviewFrames.take().has_value(), "preview "},
            {input && input->buffer, "buffer "},
            {input && !input->nv12.empty() && input->nv12.data != buffer->bytes().data(), "copy "},
            {input && !input->bgr.empty(), "bgr "},
            {handOver.wakeWorker, "wake "},
        };
        std::string names;
        for (const auto& [made, name] : products)
            names += made ? name : "";
        return names;
    }

    SettingsStore settings{[] {}};
    FaceRequests faces;
    FaceAnalysisBuffers buffers;
    FrameRouter router{settings, faces, buffers};
};

TEST(FrameRouter, MakesOnlyWhatTheEffectWorkerWants)
{
    Routing routing;
    routing.settings.setVirtualBackgroundEnabled(true);
    EXPECT_EQ(routing.route(), "");

    routing.settings.setLightLinkagePreviewEnabled(true);
    EXPECT_EQ(routing.route(), "preview wake ");

    routing.settings.setCameraRotation(90);
    EXPECT_EQ(routing.route(), "buffer wake ");
    EXPECT_EQ(routing.route(true), "copy wake ");

    routing.settings.setBeautyEnabled(true);
    routing.faces.tracking.set({true});
    EXPECT_EQ(routing.route(), "face buffer wake ");

    routing.settings.setBeautyStageActive(true);
    EXPECT_EQ(routing.route(), "face preview buffer bgr wake ");

    routing.settings.setBeautyEnabled(false);
    routing.settings.setGreenScreenEnabled(true);
    EXPECT_EQ(routing.route(), "face preview buffer wake ");
}

TEST(FrameRouter, LightLinkageGetsOneImagePerInterval)
{
    test::TestClock clock(test::TestClock::Frozen);
    Routing routing;
    routing.faces.detection.set({true});
    EXPECT_EQ(routing.route(), "face ");

    routing.faces.lightLinkageFaceTargetModeEnabled = true;
    EXPECT_EQ(routing.route(), "analysis ");
    clock.advance(27ms);
    EXPECT_EQ(routing.route(), "");
    clock.advance(1ms);
    EXPECT_EQ(routing.route(), "analysis ");
}

TEST(FrameRouter, BoundsTheAnalysisRateAndSize)
{
    for (const auto& [text, interval] :
         {std::pair{"0", 1000}, {"1000", 17}, {"abc", 28}, {" 30fps", 33}, {"99999999999", 28}})
        EXPECT_EQ(faceAnalyticsIntervalMs(text), interval) << text;

    EXPECT_EQ(lightLinkageAnalysisSize(4096, 2160), cv::Size(1920, 1012));
    EXPECT_EQ(lightLinkageAnalysisSize(1080, 1920), cv::Size(608, 1080));
    EXPECT_EQ(lightLinkageAnalysisSize(1281, 1), cv::Size(1280, 2));
}

} // namespace
} // namespace rerovo_vuz
