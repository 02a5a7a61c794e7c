#include "base/qt_json.h"
#include "effects/sdk/composer.h"
#include "effects/sdk/sdk_provider.h"
#include "support/effect_sdk_spy.h"
#include "support/gl_faults.h"
#include "support/nv12_pictures.h"
#include "support/scoped_adapter.h"
#include "support/test_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

/// "state phase code reason"
QString stateOf(const AnalysisOutput& output)
{
    const QJsonObject state = parseJsonObject(output.runtimeStateJson);
    return QStringList{state["state"].toString(), state["phase"].toString(), QString::number(state["code"].toInt()),
                       state["reason"].toString()}
        .join(' ')
        .simplified();
}

struct BeautyTest : testing::Test {
    BeautyTest() { input.beauty.beautyEnabled = true; }

    /// A new revision is waited for, so the answer is this very frame.
    AnalysisOutput analyzeNow(BytedanceCvProvider& provider)
    {
        ++input.structuralRevision;
        return provider.analyze(input);
    }

    AnalysisOutput retry(BytedanceCvProvider& provider)
    {
        ++input.retryRevision;
        return provider.analyze(input);
    }

    EffectSdkSpy sdk;
    AnalysisInput input = inputOf(gradient());
};

TEST(ComposerNodes, FollowTheSettings)
{
    const auto describe = [](const BeautyEffectSettings& settings) {
        QStringList nodes;
        for (const ComposerNode& node : buildComposerNodes("/r", settings))
            nodes << QString::fromStdString(node.path + ':' + node.key + '=') + QString::number(node.value);
        return nodes.join(' ').remove("/r/ComposeMakeup/");
    };
    EXPECT_EQ(describe({.beautyEnabled = true, .whitenMode = 0}),
              "beauty_IOS_lite:smooth=0 sharpen_IOS_lite:sharp=0 whiten_clear_IOS_lite:clear=0");
    EXPECT_EQ(describe({.masterIntensity = 2, .smooth = 3, .whitenMode = 4, .whiten = 0.25f}),
              "beauty_IOS_lite:smooth=1 beauty_IOS_rosy_lite:whiten=0.25");
    EXPECT_EQ(describe({.eyeSize = -1, .slimEye = 1, .faceMode = 2, .faceModeIntensity = 0.5f}),
              "reshape_v8_lite:Internal_Deform_Eye=0 reshape_v8_lite:Internal_EyeWidth=0 "
              "reshape_v8_lite:Face_ALL_girl=0.5");
    EXPECT_EQ(describe({.masterIntensity = -1, .sharp = 1, .eyeSize = 1, .faceModeIntensity = 1}),
              "sharpen_IOS_lite:sharp=0 reshape_v8_lite:Internal_Deform_Eye=0.5");
    const float nan = std::nanf("");
    EXPECT_EQ(describe({.reshapeEnabled = true,
                        .masterIntensity = nan,
                        .eyeSize = nan,
                        .slimEye = -1,
                        .faceMode = 1,
                        .faceModeIntensity = nan}),
              "reshape_v8_lite:Internal_Deform_Eye=0.5 reshape_v8_lite:Internal_EyeWidth=1 "
              "reshape_v8_lite:Face_ALL_nature=0");
}

TEST_F(BeautyTest, DrivesTheSdkThroughItsWholeLife)
{
    input.beauty = {.masterIntensity = 0.5f, .smooth = 0.8f, .eyeSize = 1, .slimEye = 1};
    input.rotation = 90;
    {
        BytedanceCvProvider provider;
        const AnalysisOutput first = analyzeNow(provider);
        EXPECT_EQ(first.providerStatus, "ok_gl_final_frame");
        EXPECT_EQ(stateOf(first), "active 0");
        EXPECT_THAT(sdk.takeCalls(),
                    ElementsAre("create", "set_render_api 1", "init 1280 720 resources", "composer_set_mode 1 0",
                                "composer_set_nodes 2", "load_resource_with_timeout -1",
                                "composer_update_node beauty_IOS_lite smooth 0.4",
                                "composer_update_node reshape_v8_lite Internal_Deform_Eye 0.75",
                                "composer_update_node reshape_v8_lite Internal_EyeWidth 0.25", "set_width_height 64 48",
                                "set_orientation 3", "algorithm_texture", "process_texture"));

        input.beauty = {.sharp = 1};
        sdk.fail("algorithm_texture", -11);
        EXPECT_EQ(stateOf(analyzeNow(provider)), "active 0");
        EXPECT_THAT(sdk.takeCalls(),
                    ElementsAre("composer_update_node beauty_IOS_lite smooth 0",
                                "composer_update_node reshape_v8_lite Internal_Deform_Eye 0",
                                "composer_update_node reshape_v8_lite Internal_EyeWidth 0.5", "composer_set_nodes 3",
                                "load_resource_with_timeout -1", "composer_update_node sharpen_IOS_lite sharp 1",
                                "set_width_height 64 48", "algorithm_texture", "process_texture"));

        provider.resetForBinding();
        input.rotation = -90;
        EXPECT_TRUE(provider.analyze(input).valid);
        EXPECT_THAT(sdk.takeCalls(),
                    ElementsAre("clean_pipeline_processor_task", "composer_update_node sharpen_IOS_lite sharp 1",
                                "set_width_height 64 48", "set_orientation 1", "algorithm_texture", "process_texture"));
    }
    EXPECT_THAT(sdk.takeCalls(), ElementsAre("destroy"));
}

TEST_F(BeautyTest, EachControlDoesWhatItSaysToThePicture)
{
    cv::Mat grainy = gradient();
    cv::Mat grain(48, 64, CV_8UC1);
    cv::randu(grain, 0, 16);
    lumaOf(grainy) += grain;
    const auto roughness = [](const cv::Mat& nv12) {
        return cv::norm(lumaOf(nv12).colRange(0, 63), lumaOf(nv12).colRange(1, 64), cv::NORM_L1);
    };
    BytedanceCvProvider provider;
    const auto with = [&](const cv::Mat& nv12, const BeautyEffectSettings& settings) {
        input.setNv12Frame(nv12);
        input.beauty = settings;
        const AnalysisOutput output = analyzeNow(provider);
        EXPECT_EQ(output.providerStatus, "ok_gl_beauty");
        EXPECT_EQ(output.reason, "");
        return imageOf(output);
    };

    EXPECT_LT(roughness(with(grainy, {.smooth = 1})), 0.6 * roughness(grainy));
    EXPECT_GT(roughness(with(grainy, {.sharp = 1})), 1.5 * roughness(grainy));
    EXPECT_GT(roughness(with(grainy, {.clarity = 1})), 1.2 * roughness(grainy));
    EXPECT_GT(cv::mean(lumaOf(with(grainy, {.whiten = 1})))[0], cv::mean(lumaOf(grainy))[0] + 20);
    EXPECT_GT(difference(with(grainy, {.eyeSize = 1}), grainy), 10);
    EXPECT_LE(difference(with(grainy, {.beautyEnabled = true}), grainy), kColourTolerance);
}

TEST_F(BeautyTest, RotatesOnTheCpuForAnSdkThatCannotBeToldTheOrientation)
{
    sdk.hide("set_orientation");
    input.rotation = 270;
    BytedanceCvProvider provider;
    const AnalysisOutput output = analyzeNow(provider);
    EXPECT_EQ(output.providerStatus, "ok_gl_beauty");
    EXPECT_LE(difference(imageOf(output), oriented(gradient(), {.rotation = 270})), kColourTolerance);
    EXPECT_THAT(sdk.takeCalls(), Contains("set_width_height 48 64"));
}

TEST_F(BeautyTest, ASteadyFrameCostsOneUploadOneReadbackAndNoNewObject)
{
    GlTraffic traffic;
    const Fault prompt = promptGpu();
    input.rotation = 90;
    BytedanceCvProvider provider;
    const auto next = [&] { return ++input.frameCounter, provider.analyze(input); };

    EXPECT_EQ(next().frameCounter, 2u);
    const AnalysisOutput second = next();
    EXPECT_EQ(second.providerStatus, "effect_gpu_readback_pending");
    EXPECT_EQ(stateOf(second), "active 0");
    next();
    next();

    traffic.restart();
    const AnalysisOutput steady = next();
    EXPECT_EQ(steady.frameCounter, input.frameCounter - 1);
    EXPECT_LE(difference(imageOf(steady), oriented(gradient(), {.rotation = 90})), kColourTolerance);
    EXPECT_EQ(traffic.uploads, 2) << "one for each plane";
    EXPECT_EQ(traffic.readbacks, 1);
    EXPECT_EQ(traffic.allocations, 0);
}

TEST_F(BeautyTest, AnIncompleteInstallationIsBypassedUntilItIsMendedAndRetried)
{
    const QTemporaryDir root;
    qputenv("TESSIK_BYTED_CV_ROOT", root.path().toUtf8());
    sdk.hide("load_glesv2_library_with_func");
    BytedanceCvProvider provider;

    const AnalysisOutput absent = provider.analyze(input);
    EXPECT_EQ(stateOf(absent), "bypassed initialization -1 library_unavailable");
    EXPECT_EQ(difference(imageOf(absent), gradient()), 0);

    ASSERT_TRUE(QFile::copy(STANDIN_EFFECT_SDK_ROOT "/effect.dll", root.filePath("effect.dll")));
    EXPECT_EQ(stateOf(provider.analyze(input)), "bypassed initialization -1 library_unavailable");
    EXPECT_EQ(stateOf(retry(provider)), "bypassed initialization -2 symbol_missing");
    sdk.clearFaults();
    EXPECT_EQ(stateOf(retry(provider)), "bypassed initialization -3 effect_resource_missing");
    QDir(root.path()).mkpath("resources");
    EXPECT_EQ(stateOf(retry(provider)), "bypassed initialization -3 effect_composer_missing");
    QDir(root.path()).mkpath("resources/ComposeMakeup");
    EXPECT_EQ(retry(provider).runtimeStateJson,
              R"({"code":0,"phase":"","reason":"","retry_revision":4,"schema":1,"state":"active"})");
}

/// Opens nothing, and cannot say why.
class SilentLibraries final : public platform::Libraries {
public:
    std::string moduleDirectory(platform::SystemError& error) override { return m_real->moduleDirectory(error); }
    std::unique_ptr<platform::Library> open(const std::string&, platform::DependencySearch,
                                            platform::SystemError& error) override
    {
        error = {};
        return nullptr;
    }
    void setDependencyDirectory(const std::string&) override {}

private:
    std::shared_ptr<platform::Libraries> m_real = platform::libraries().get();
};

TEST_F(BeautyTest, ALoadFailureWithoutAMessageIsReportedAsNoProvider)
{
    const QTemporaryDir root;
    qputenv("TESSIK_BYTED_CV_ROOT", root.path().toUtf8());
    ASSERT_TRUE(QFile::copy(STANDIN_EFFECT_SDK_ROOT "/effect.dll", root.filePath("effect.dll")));
    const ScopedAdapter libraries(platform::libraries(), std::make_shared<SilentLibraries>());
    BytedanceCvProvider provider;

    const AnalysisOutput output = provider.analyze(input);
    EXPECT_EQ(stateOf(output), "bypassed initialization -1 provider_unavailable");
    EXPECT_EQ(parseJsonObject(output.statusJson)["error_message"], "provider_unavailable");
    EXPECT_EQ(output.reason, "beauty:provider_unavailable");
    EXPECT_EQ(difference(imageOf(output), gradient()), 0);
}

TEST_F(BeautyTest, AFailingSdkCallIsReportedAndTheOtherStagesGoOn)
{
    const struct {
        const char* function;
        const char* state;
        const char* afterRetry;
    } cases[] = {
        {"create", "initialization -5 effect_create_failed", "bypassed initialization -5 effect_create_failed"},
        {"init", "initialization -5 effect_init_failed", "bypassed initialization -5 effect_init_failed"},
        {"load_resource_with_timeout", "render -5 effect_load_resource_failed",
         "bypassed render 0 effect_composer_initialization_latched"},
        {"composer_update_node", "render -5 effect_composer_update_node_failed", "active 0"},
        {"set_orientation", "render -5 effect_set_orientation_failed", "active 0"},
        {"algorithm_texture", "render -5 effect_algorithm_texture_failed", "active 0"},
        {"process_texture", "render -5 effect_process_texture_failed", "active 0"},
    };
    input.rotation = 90;
    for (const auto& [function, state, afterRetry] : cases) {
        SCOPED_TRACE(function);
        BytedanceCvProvider provider;
        sdk.fail(function, -5);
        const AnalysisOutput failed = provider.analyze(input);
        EXPECT_EQ(stateOf(failed), QString("bypassed ") + state);
        EXPECT_EQ(difference(imageOf(failed), oriented(gradient(), {.rotation = 90})), 0);

        sdk.clearFaults();
        sdk.takeCalls();
        provider.resetForBinding();
        EXPECT_EQ(stateOf(provider.analyze(input)), QString("bypassed ") + state);
        EXPECT_THAT(sdk.takeCalls(), ElementsAre());

        EXPECT_EQ(stateOf(retry(provider)), afterRetry);
    }
}

TEST_F(BeautyTest, WithoutEglFramesFlowAndARetryDoesNotHelp)
{
    removeEgl();
    BytedanceCvProvider provider;
    const AnalysisOutput output = provider.analyze(input);
    EXPECT_EQ(stateOf(output), "bypassed render 0 shared:effect_gpu_context_init_failed");
    EXPECT_EQ(difference(imageOf(output), gradient()), 0);
    EXPECT_EQ(stateOf(retry(provider)), "bypassed render 0 effect_gpu_quarantined");
}

TEST_F(BeautyTest, AStalledGpuSkipsFramesForTwoSecondsAndThenTheCpuTakesOver)
{
    TestClock clock(TestClock::Frozen);
    BytedanceCvProvider provider;
    ASSERT_TRUE(provider.analyze(input).valid);

    const Fault held = holdFences();
    for (int frame = 0; frame < 6; ++frame)
        EXPECT_EQ(provider.analyze(input).providerStatus, "effect_gpu_readback_pending");
    clock.advance(2s);
    const AnalysisOutput output = provider.analyze(input);
    EXPECT_EQ(stateOf(output), "bypassed render 0 effect_gpu_quarantined");
    EXPECT_EQ(difference(imageOf(output), gradient()), 0);
}

TEST_F(BeautyTest, ASizeThatTheGpuRefusesIsBypassedOnlyWhileItLasts)
{
    BytedanceCvProvider provider;
    input.setNv12Frame(gradient(54, 48));
    const AnalysisOutput narrow = provider.analyze(input);
    EXPECT_EQ(stateOf(narrow), "bypassed render 0 shared:effect_gpu_invalid_nv12_frame");
    EXPECT_EQ(difference(imageOf(narrow), gradient(54, 48)), 0);

    input.setNv12Frame(gradient(64, 50));
    EXPECT_EQ(stateOf(provider.analyze(input)), "active 0");
    input.rotation = 90;
    EXPECT_EQ(stateOf(analyzeNow(provider)), "bypassed render 0 shared:effect_gpu_invalid_final_dimensions");
    input.rotation = 0;
    EXPECT_EQ(analyzeNow(provider).providerStatus, "ok_gl_beauty");
}

TEST(SdkPaths, FollowTheEnvironmentAndNeverMakeTheWorkingDirectoryAPluginPath)
{
    const QTemporaryDir temporary;
    const QDir folder(QDir(temporary.path()).canonicalPath());
    for (const char* each : {"cwd/plugins", "cwd/bytedance_cv", "app/plugins", "app/sdk/windows/x64/effect.dll"})
        folder.mkpath(each);
    QDir::setCurrent(folder.filePath("cwd"));
    qunsetenv("TESSIK_BYTED_CV_ROOT");
    EXPECT_EQ(SdkPaths::find().libraryPath, folder.filePath("cwd/bytedance_cv/effect.dll"));
    BytedanceCvProvider();

    qputenv("TESSIK_BYTED_CV_ROOT", " ../app/sdk ");
    qputenv("TESSIK_BYTED_CV_EFFECT_RESOURCE_ROOT", "/elsewhere");
    const SdkPaths paths = SdkPaths::find();
    EXPECT_EQ(paths.libraryPath, folder.filePath("app/sdk/windows/x64/effect.dll"));
    EXPECT_EQ(paths.composerResourceRoot, "/elsewhere/ComposeMakeup");
    BytedanceCvProvider();
    EXPECT_THAT(QCoreApplication::libraryPaths(), Contains(folder.filePath("app/plugins")));
    EXPECT_THAT(QCoreApplication::libraryPaths(), Not(Contains(folder.filePath("cwd/plugins"))));
}

} // namespace
} // namespace rerovo_vuz::test
