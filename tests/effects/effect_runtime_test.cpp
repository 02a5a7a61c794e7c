#include "base/qt_json.h"
#include "effects/effect_runtime.h"
#include "platform/simulated/faulty_threads.h"
#include "support/effect_sdk_spy.h"
#include "support/nv12_pictures.h"
#include "support/scoped_adapter.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTimer>

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;

struct EffectRuntimeTest : testing::Test {
    EffectRuntimeTest()
    {
        input.beauty.whiten = 1;
        input.finalFlipHorizontal = true;
    }

    QJsonObject stateOf(ReusableEffectRuntime& runtime) const
    {
        return parseJsonObject(runtime.analyze(input).runtimeStateJson);
    }

    void expectFallback(ReusableEffectRuntime& runtime) const
    {
        const AnalysisOutput output = runtime.analyze(input);
        EXPECT_EQ(difference(imageOf(output), oriented(gradient(), {.flipHorizontal = true})), 0);
        const QJsonObject state = parseJsonObject(output.runtimeStateJson);
        EXPECT_EQ(state["state"], "bypassed");
        EXPECT_EQ(state["reason"], "effect_runtime_capacity_or_shutdown");
        EXPECT_EQ(runtime.renderLightPreview(input).providerStatus, "ok_cpu_light_preview_fallback");
    }

    EffectSdkSpy sdk;
    AnalysisInput input = inputOf(gradient());
};

TEST_F(EffectRuntimeTest, FourSlotsAreSharedOutAndKeepTheirSdkForTheNextCamera)
{
    std::array<std::optional<ReusableEffectRuntime>, 5> runtimes;
    for (int slot = 0; slot < 4; ++slot) {
        const QJsonObject state = stateOf(runtimes[slot].emplace());
        EXPECT_EQ(state["state"], "active");
        EXPECT_EQ(state["runtime_slot"], slot);
    }
    expectFallback(runtimes[4].emplace());

    runtimes[1].reset();
    EXPECT_EQ(stateOf(*runtimes[4])["runtime_slot"], -1);
    EXPECT_EQ(runtimes[1].emplace().analyze(input).runtimeStateJson,
              R"({"code":0,"phase":"","reason":"","retry_revision":0,"runtime_binding_revision":6,)"
              R"("runtime_capacity":4,"runtime_instances_created":4,"runtime_native_create_attempts":4,)"
              R"("runtime_slot":1,"schema":1,"state":"active"})");
}

TEST_F(EffectRuntimeTest, ASlotThreadThatCannotStartMeansNoLease)
{
    const ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
    threads->failStart("effect-slot");
    ReusableEffectRuntime without;
    expectFallback(without);

    threads->clearFaults();
    ReusableEffectRuntime with;
    EXPECT_EQ(stateOf(with)["runtime_slot"], 0);
}

TEST_F(EffectRuntimeTest, QuittingFinishesTheFrameInProgressAndThenFallsBack)
{
    Gate rendering;
    sdk.before("process_texture", [&] { rendering.pass(); });
    ReusableEffectRuntime runtime;
    auto inProgress = std::async(std::launch::async, [&] { return stateOf(runtime); });
    ASSERT_TRUE(eventually([&] { return rendering.isHolding(); }));

    QTimer::singleShot(0, [&] {
        rendering.open();
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_EQ(sdk.takeCalls().back(), "destroy");
    EXPECT_EQ(inProgress.get()["state"], "active");
    expectFallback(runtime);
}

TEST_F(EffectRuntimeTest, TheProcessCanExitUnderALiveWorker)
{
    const auto exitWhileRendering = [this] {
        static std::atomic<int> frames = 0;
        std::thread([input = input] {
            ReusableEffectRuntime runtime;
            for (;;)
                frames += runtime.analyze(input).valid;
        }).detach();
        std::exit(eventually([] { return frames > 3; }) ? 0 : 1);
    };
    EXPECT_EXIT(exitWhileRendering(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace rerovo_vuz::test
