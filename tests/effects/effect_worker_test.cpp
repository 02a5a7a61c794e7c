#include "effects/effect_worker.h"
#include "frames/analysis_buffers.h"
#include "platform/simulated/faulty_threads.h"
#include "support/effect_sdk_spy.h"
#include "support/log_capture.h"
#include "support/nv12_pictures.h"
#include "support/scoped_adapter.h"
#include "support/test_clock.h"
#include "support/wait.h"

#include <future>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr char kInactive[] = R"({"schema":1,"state":"inactive","phase":"","code":0,"reason":"","retry_revision":0})";

struct CaptureBuffer final : platform::MediaBuffer {
    Status lock(std::span<const std::uint8_t>& bytes) override
    {
        bytes = {pixels.data, pixels.total() - missingBytes};
        locks += lockStatus.succeeded();
        return lockStatus;
    }
    void unlock() override { --locks; }

    cv::Mat pixels = gradient();
    std::size_t missingBytes = 0;
    Status lockStatus;
    std::atomic<int> locks = 0;
};

/// Plays the camera.
struct EffectWorkerTest : testing::Test {
    struct Seen {
        std::vector<std::string> states;
        std::vector<cv::Mat> frames;
        std::vector<cv::Mat> previews;
        FrameOrientationSnapshot orientation;
    };

    /// Returns once the worker has gone over to the new settings.
    void change(const std::function<void(EffectRequestSnapshot&)>& edit)
    {
        request.with([&](EffectRequestSnapshot& settings) {
            edit(settings);
            ++settings.structuralRevision;
        });
        worker.refreshEffectWorker();
        settle();
    }

    /// Waits for a whole pass that started after this call.
    void settle()
    {
        const int target = passes + 2;
        EXPECT_TRUE(eventually([&] { return worker.wakeEffectWorker(), passes >= target; }));
    }

    void offer(std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>())
    {
        buffers.lightPreviewFrames.store(buffer->pixels);
        buffers.retainedEffectInput.store({.buffer = std::move(buffer), .width = 64, .height = 48});
        worker.wakeEffectWorker();
    }

    Seen capture(std::shared_ptr<CaptureBuffer> buffer = std::make_shared<CaptureBuffer>())
    {
        offer(std::move(buffer));
        settle();
        return seen.exchange({});
    }

    EffectSdkSpy sdk;
    LogCapture log;
    FaceAnalysisBuffers buffers;
    Guarded<EffectRequestSnapshot> request;
    Guarded<Seen> seen;
    std::atomic<bool> capturing = true;
    std::atomic<bool> beautyStageActive = false;
    std::atomic<bool> outOfMemory = false;
    std::atomic<int> passes = 0;
    EffectWorker worker{
        buffers,
        {
            .isCapturing = [this] { return capturing.load(); },
            .request = [this] { return request.get(); },
            .greenScreenSettings = [this] { return outOfMemory ? throw std::bad_alloc() : GreenScreenSettings(); },
            .backgroundImagePath = [] { return std::string(); },
            .setBeautyStageActive = [this](bool active) { beautyStageActive = active, ++passes; },
            .runtimeStateChanged =
                [this](const QString& state) {
                    seen.with([&](Seen& all) { all.states.push_back(state.toStdString()); });
                },
            .finalFrame =
                [this](const EffectFrame& frame, const FrameOrientationSnapshot& orientation) {
                    seen.with([&](Seen& all) {
                        all.frames.push_back(imageOf(frame.data, frame.width, frame.height));
                        all.orientation = orientation;
                    });
                },
            .lightLinkagePreviewFrame =
                [this](const EffectFrame& frame) {
                    seen.with(
                        [&](Seen& all) { all.previews.push_back(imageOf(frame.data, frame.width, frame.height)); });
                },
        }};
};

TEST_F(EffectWorkerTest, ATurnedFrameIsAlsoThePreviewAndIsCounted)
{
    TestClock clock(TestClock::Frozen);
    change([](auto& settings) {
        settings.rotation = 90;
        settings.finalFlipHorizontal = true;
        settings.lightLinkagePreviewEnabled = true;
    });
    const Seen first = capture();
    ASSERT_EQ(first.frames.size(), 1u);
    ASSERT_EQ(first.previews.size(), 1u);
    EXPECT_EQ(difference(first.frames[0], oriented(oriented(gradient(), {.rotation = 90}), {.flipHorizontal = true})),
              0);
    EXPECT_EQ(difference(first.previews[0], first.frames[0]), 0);
    EXPECT_EQ(first.orientation, (FrameOrientationSnapshot{90, true, false, 0}));
    EXPECT_THAT(first.states, ElementsAre(HasSubstr(R"("runtime_slot":0,"schema":1,"state":"inactive")")));

    clock.advance(2s);
    EXPECT_THAT(capture().states, ElementsAre());
    EXPECT_THAT(log.lines("FinalFrame effect stats:"),
                ElementsAre("INFO FinalFrame effect stats: emitted_fps=1.00 process_avg_ms=0.00 process_max_ms=0.00 "
                            "status=ok_cpu_simd_final_frame gpu_backend=cpu_simd fallback_reason=none visual_effects=1 "
                            "orientation=1 final_transform=1 green=0 lut=0 beauty=0 size=48x64"));
}

TEST_F(EffectWorkerTest, ThePreviewLeavesBeautyOutAndTheStateFollowsBeautyOff)
{
    change([](auto& settings) {
        settings.beauty.whiten = 1;
        settings.lightLinkagePreviewEnabled = true;
    });
    Seen on = capture();
    ASSERT_EQ(on.frames.size(), 1u);
    ASSERT_EQ(on.previews.size(), 1u);
    EXPECT_GT(difference(on.frames[0], gradient()), 20);
    EXPECT_LE(difference(on.previews[0], gradient()), kColourTolerance);
    EXPECT_THAT(on.states, ElementsAre(HasSubstr(R"("state":"active")")));
    EXPECT_TRUE(beautyStageActive);

    change([](auto& settings) { settings.beauty = {}; });
    const auto buffer = std::make_shared<CaptureBuffer>();
    const Seen off = capture(buffer);
    EXPECT_THAT(off.states, ElementsAre(kInactive));
    EXPECT_EQ(off.frames.size(), 0u);
    EXPECT_EQ(off.previews.size(), 1u);
    EXPECT_EQ(buffer.use_count(), 1);
    EXPECT_FALSE(beautyStageActive);

    change([](auto& settings) { settings.lightLinkagePreviewEnabled = false; });
    EXPECT_THAT(capture().states, ElementsAre());
}

TEST_F(EffectWorkerTest, OnlyAChangeInKindDropsTheFrameInFlight)
{
    change([](auto& settings) { settings.beauty.whiten = 1; });
    sdk.before("process_texture", [this] { request.with([](auto& settings) { ++settings.settingsRevision; }); });
    EXPECT_EQ(capture().frames.size(), 1u);

    change([](auto&) {});
    sdk.before("process_texture", [this] { request.with([](auto& settings) { ++settings.structuralRevision; }); });
    EXPECT_EQ(capture().frames.size(), 0u);
}

TEST_F(EffectWorkerTest, ABadBufferOrAnExceptionCostsOneFrame)
{
    change([](auto& settings) { settings.rotation = 180; });
    const auto buffer = std::make_shared<CaptureBuffer>();
    buffer->missingBytes = 1;
    EXPECT_EQ(capture(buffer).frames.size(), 0u);
    EXPECT_TRUE(log.contains("WARNING Effect worker dropped an unavailable retained NV12 buffer"));

    buffer->missingBytes = 0;
    buffer->lockStatus = status::kFail;
    EXPECT_EQ(capture(buffer).frames.size(), 0u);

    buffer->lockStatus = status::kOk;
    outOfMemory = true;
    EXPECT_EQ(capture(buffer).frames.size(), 0u);
    EXPECT_TRUE(log.contains("ERROR Effect worker dropped a frame: error=std::bad_alloc"));
    EXPECT_EQ(buffer->locks, 0);
    EXPECT_EQ(buffer.use_count(), 1);

    outOfMemory = false;
    EXPECT_EQ(capture(buffer).frames.size(), 1u);
}

TEST_F(EffectWorkerTest, StartsOnlyWhenWantedAndStaysStoppedUntilResumed)
{
    // An attempt to start throws, and so shows without any waiting.
    const ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
    threads->failStart("effect-worker");
    EXPECT_NO_THROW(worker.refreshEffectWorker());
    capturing = false;
    EXPECT_NO_THROW(worker.setCameraOrientationAttached(true));
    capturing = true;
    EXPECT_THROW(worker.refreshEffectWorker(), std::system_error);
    worker.stopEffectWorker();
    EXPECT_NO_THROW(worker.refreshEffectWorker());

    threads->clearFaults();
    worker.resumeEffectWorker();
    EXPECT_THAT(capture().states, ElementsAre(kInactive));
}

TEST_F(EffectWorkerTest, TwoStopsBothWaitForTheFrameInProgress)
{
    Gate rendering;
    sdk.before("process_texture", [&] { rendering.pass(); });
    change([](auto& settings) { settings.beauty.whiten = 1; });
    const auto buffer = std::make_shared<CaptureBuffer>();
    offer(buffer);
    ASSERT_TRUE(eventually([&] { return rendering.isHolding(); }));
    offer(buffer);

    const auto stop = [&] { return worker.stopEffectWorker(), buffer.use_count(); };
    auto first = std::async(std::launch::async, stop);
    auto second = std::async(std::launch::async, stop);
    rendering.open();
    EXPECT_EQ(first.get(), 1);
    EXPECT_EQ(second.get(), 1);
}

} // namespace
} // namespace rerovo_vuz::test
