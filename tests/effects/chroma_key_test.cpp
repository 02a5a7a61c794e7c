/*
 * Drives the green screen from the whole effect pipeline down to the keyer's own classes, and
 * compares both the picture and the status text that tells which path made it. Keying can run in a
 * shared GPU chain, in a GL context of its own, or on the CPU, and a frame refused by one falls to
 * the next. The fixture holds the input and the pipeline, and tests change the input between runs,
 * so the key found in earlier frames matters to later ones. Injected GL, EGL and SDK faults force
 * the fallbacks, whose reasons are joined by semicolons in the order of the attempts.
 */
#include "effects/effect_pipeline.h"
#include "effects/sdk/sdk_provider.h"
#include "support/effect_files.h"
#include "support/effect_sdk_spy.h"
#include "support/gl_faults.h"
#include "support/key_scenes.h"

#include <QtEndian>

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;
using testing::ContainsRegex;

constexpr char kForcedOntoCpu[] = "shared:chroma_shared_not_supported;independent:chroma_gl_not_supported";

// OpenCV colours are stored blue first, hence the reversed indices.
GreenScreenSettings manualKey(const cv::Scalar& bgr)
{
    return {.manualColor = true, .keyRed = int(bgr[2]), .keyGreen = int(bgr[1]), .keyBlue = int(bgr[0])};
}

// The input starts with a fixed key, so the first frame is already keyed. Tests that replace it
// with `autoColor` have to allow for an unkeyed frame while the backdrop is being found.
struct GreenScreen : testing::Test {
    GreenScreen()
    {
        input.greenScreenEnabled = true;
        input.greenScreen = manualKey(kGreenBackdrop);
        input.backgroundImagePath = files.image("background.png", quadrants());
    }

    void show(const cv::Mat& bgr) { input.setNv12Frame(bgrToNv12(bgr)); }

    /// The last of that many frames. A new revision is waited for, so the answer is this very frame.
    EffectStageResult run(int frames = 1)
    {
        EffectStageResult result;
        for (int frame = 0; frame < frames; ++frame) {
            ++input.structuralRevision;
            // The second argument is a BGR picture for inputs without an NV12 frame, which is not
            // needed here.
            result = pipeline.process(input, {});
        }
        return result;
    }

    // The status must match exactly as well, because a right picture made by the wrong path would
    // otherwise pass unnoticed.
    static testing::AssertionResult shows(const StageFrame& frame, const cv::Mat& bgr, const QString& status)
    {
        const double off = differenceOffTheEdge(imageOf(frame), bgr);
        return testing::AssertionResult(off <= kColourTolerance && frame.status == status)
            << qPrintable(frame.status) << ", off by " << off;
    }

    // Declared before the pipeline, so it is destroyed after it.
    EffectFiles files;
    EffectPipeline pipeline;
    AnalysisInput input = inputOf(bgrToNv12(scene()));
    const cv::Mat keyed = sceneBefore(quadrants());
};

enum class Road { Chain, OwnContext, Cpu };

// Runs each test below once on every path, so that the three keep agreeing on the picture and on
// how many frames they need to find a key.
struct EveryRoad : GreenScreen, testing::WithParamInterface<Road> {
    EveryRoad()
    {
        // The chain gives up every frame whose table is missing, and that status is the last word.
        if (GetParam() == Road::OwnContext)
            input.filterPath = files.path("missing.cube");
        if (GetParam() == Road::Cpu)
            pipeline.disableGpu();
    }

    // Only the chain names a rotation or flip in its status. On the second path the missing table
    // has the last word, although the picture is keyed.
    testing::AssertionResult gives(const cv::Mat& bgr, int frames = 1)
    {
        const EffectStageResult result = run(frames);
        switch (GetParam()) {
        case Road::Chain:
            return shows(result, bgr, input.hasFinalTransform() ? "ok_gl_final_frame" : "ok_gl_chroma");
        case Road::OwnContext:
            EXPECT_EQ(result.reason, "shared:lut_filter_file_not_found");
            return shows(result, bgr, "lut_filter_file_not_found");
        default:
            return shows(result, bgr, "ok_cpu_chroma");
        }
    }
};

// The empty prefix leaves just the suite's name in front, and the lambda replaces the parameter's
// index with a readable name.
INSTANTIATE_TEST_SUITE_P(, EveryRoad, testing::Values(Road::Chain, Road::OwnContext, Road::Cpu), [](const auto& each) {
    return each.param == Road::Chain ? "Chain" : each.param == Road::Cpu ? "Cpu" : "OwnContext";
});

TEST_P(EveryRoad, PutsAnUprightBackgroundBehindTheSubject)
{
    EXPECT_TRUE(gives(keyed));
    // The subject sits in the middle of the frame, so the scene looks the same upside down. Only a
    // background that was turned along with the camera would give a different picture.
    input.rotation = 180;
    EXPECT_TRUE(gives(keyed));
    input.rotation = 90;
    input.backgroundImagePath = files.image("portrait.png", quadrants({120, 160}));
    EXPECT_TRUE(gives(sceneBefore(quadrants({120, 160}))));
    input.rotation = 0;

    // A background of another size is stretched over the frame, and a flat colour keeps the result
    // independent of how it is scaled.
    input.backgroundImagePath = files.image("small.bmp", flat(rgb(30, 40, 90), {7, 5}));
    EXPECT_TRUE(gives(sceneBefore(flat(rgb(30, 40, 90)))));
    // At zero this parameter makes the subject itself disappear, leaving only the background.
    input.greenScreen.uniformParams = {{8, 0.0f}};
    EXPECT_TRUE(gives(flat(rgb(30, 40, 90))));
}

TEST_P(EveryRoad, ShowsACheckerboardWithoutABackground)
{
    input.greenScreenBackgroundEnabled = false;
    EXPECT_TRUE(gives(sceneBefore(checkerboard())));

    // The chain draws the squares after the flip, the others before it.
    input.finalFlipHorizontal = true;
    // The mirrored scene looks the same because its subject is centred, so the squares alone
    // reveal the order.
    cv::Mat squares = checkerboard();
    if (GetParam() != Road::Chain)
        cv::flip(squares, squares, 1);
    EXPECT_TRUE(gives(sceneBefore(squares)));
}

TEST_P(EveryRoad, FindsTheBackdropByItself)
{
    input.greenScreen = {.autoColor = true};
    // Green in the middle of the picture is an object and not a backdrop, and must still be there
    // after three frames.
    cv::Mat greenObject = flat(cv::Scalar::all(128));
    greenObject(cv::Rect(60, 40, 40, 40)) = kGreenBackdrop;
    show(greenObject);
    EXPECT_TRUE(gives(greenObject, 3));

    show(scene());
    EXPECT_TRUE(gives(scene()));
    EXPECT_TRUE(gives(keyed));
    // Going over to another backdrop colour takes longer than finding the first: the old key has
    // to be given up before the blue one counts.
    show(scene(kBlueBackdrop));
    EXPECT_TRUE(gives(keyed, 3));

    // These two colours name a backdrop to look for.
    show(scene());
    input.greenScreen = manualKey(rgb(0, 255, 0));
    EXPECT_TRUE(gives(keyed, 2));
    show(scene(kBlueBackdrop));
    input.greenScreen = manualKey(rgb(0, 0, 255));
    EXPECT_TRUE(gives(keyed, 2));

    // Nothing is carried over from one use to the next.
    input.greenScreenEnabled = false;
    // The pipeline has to see a frame with keying off. Switching the flag off and on between two
    // frames would go unnoticed.
    run();
    input.greenScreenEnabled = true;
    EXPECT_TRUE(gives(scene(kBlueBackdrop)));
}

TEST_P(EveryRoad, KeepsTheKeyWhenTheCameraTurnsButNotAtAnotherSize)
{
    input.greenScreen = {.autoColor = true};
    // With this background, the keyed green scene looks just like an unkeyed blue one, which is
    // why the expected pictures below are blue.
    input.backgroundImagePath = files.image("flat.png", flat(kBlueBackdrop));
    EXPECT_TRUE(gives(scene(kBlueBackdrop), 2));
    // A single frame is enough here, as a key that was lost would let the green through for a
    // frame.
    input.rotation = 90;
    EXPECT_TRUE(gives(scene(kBlueBackdrop, {120, 160})));

    input.rotation = 0;
    // The new size starts the search again, so the first frame still shows its green backdrop.
    show(scene(kGreenBackdrop, {160, 160}));
    EXPECT_TRUE(gives(scene(kGreenBackdrop, {160, 160})));
}

TEST_P(EveryRoad, KeysAShadowOnTheBackdropAsASecondColour)
{
    cv::Mat shadowed = scene();
    shadowed.rowRange(96, 120) = rgb(0, 140, 50);
    show(shadowed);
    // The narrow range keeps the main key from swallowing the darker green by itself, which leaves
    // it to be learnt as a second colour.
    input.greenScreen = {.autoColor = true, .intensity = 0.02f, .edgeSmooth = 0.01f};
    // Starts eight rows below the shadow's upper border, to keep clear of the blending there.
    const cv::Rect shadow(0, 104, 160, 16);
    const auto shadowLeft = [&](int frames) {
        return difference(imageOf(run(frames))(shadow), bgrToNv12(keyed)(shadow));
    };
    // The frames add up over both calls: the shadow is still visible in the third and gone in the
    // fourth.
    EXPECT_GT(shadowLeft(3), 20);
    EXPECT_LE(shadowLeft(1), kColourTolerance);
}

TEST_P(EveryRoad, FallsBackOnPureGreenAndOnTheDefaultForANan)
{
    EXPECT_TRUE(gives(keyed));
    const float nan = std::nanf("");
    // Neither an automatic nor a manual key is asked for, which leaves pure green. The scene's
    // backdrop, (0, 177, 64), is too far from that to be removed, however many frames pass.
    input.greenScreen = {.intensity = nan, .spill = nan, .edgeSmooth = nan, .detail = nan};
    input.greenScreen.uniformParams = {{6, nan}, {7, nan}, {8, nan}};
    EXPECT_TRUE(gives(scene(), 3));
    // This backdrop matches the fallback exactly, and as nothing has to be searched for, the first
    // frame is keyed.
    show(scene(rgb(0, 255, 0)));
    EXPECT_TRUE(gives(keyed));
}

// The expected values come from a separate calculation of the formulas, in double precision.
TEST_F(GreenScreen, TheGpuRampsAndDespills)
{
    const struct {
        cv::Scalar key;
        cv::Scalar colour;
        ParamList<float> uniforms;
        cv::Scalar overGrey;
    } cases[] = {
        {kGreenBackdrop, rgb(60, 160, 90), {}, rgb(124, 130, 126)},
        {kGreenBackdrop, rgb(90, 150, 100), {}, rgb(118, 131, 121)},
        {kGreenBackdrop, rgb(110, 140, 110), {}, rgb(118, 138, 118)},
        {kBlueBackdrop, rgb(110, 110, 200), {}, rgb(124, 124, 131)},
        {kBlueBackdrop, rgb(80, 90, 140), {}, rgb(101, 104, 113)},
        {kGreenBackdrop, kSubjectColour, {{6, -1.0f}, {7, 0.2f}, {8, 0.5f}}, rgb(127, 92, 92)},
    };
    // Over mid grey, an error in the alpha shows as well as one in the colour.
    input.backgroundImagePath = files.image("grey.png", flat(cv::Scalar::all(128)));
    for (const auto& [key, colour, uniforms, overGrey] : cases) {
        show(flat(colour));
        input.greenScreen = manualKey(key);
        // Set explicitly, so that the expected numbers do not depend on the defaults for these
        // two.
        input.greenScreen.edgeSmooth = 0.15f;
        input.greenScreen.spill = 0.3f;
        input.greenScreen.uniformParams = uniforms;
        const EffectStageResult result = run();
        EXPECT_EQ(result.status, "ok_gl_chroma");
        EXPECT_LE(difference(imageOf(result), bgrToNv12(flat(overGrey))), 1) << colour;
    }
}

TEST_F(GreenScreen, TheColourTableComesAfterIt)
{
    input.filterPath = files.cube("negative.cube", 2, negativeTable);
    // The table turns each channel into its negative, so 200 becomes 55, and `~` does the same to
    // the bytes of the expected picture.
    input.filterIntensity = 1;
    EXPECT_TRUE(shows(run(), ~keyed, "ok_gl_chroma_lut"));
    // The backdrop is still replaced before the table is applied, though the status now names only
    // the table.
    input.greenScreen.floatParams = {{1, 0.0f}};
    input.backgroundImagePath = files.image("flat.png", flat(kBlueBackdrop));
    EXPECT_TRUE(shows(run(), ~scene(kBlueBackdrop), "ok_gl_lut_filter"));

    // In the chain, it filters a translucent subject as if it were solid, and leaves the squares alone.
    input.greenScreen.floatParams.clear();
    input.greenScreen.uniformParams = {{8, 0.5f}};
    input.greenScreenBackgroundEnabled = false;
    cv::Mat expected = checkerboard();
    // This is a view into `expected`, so the assignment below changes that picture.
    cv::Mat subject = expected(cv::Rect(60, 40, 40, 40));
    // The table has made the subject (55, 195, 195) before the half-and-half mix with the squares,
    // which keep their own colours.
    subject = (subject + (cv::Scalar::all(255) - kSubjectColour)) / 2;
    EXPECT_TRUE(shows(run(), expected, "ok_gl_chroma_lut"));
}

TEST_F(GreenScreen, NoFrameGoesOutUnkeyedWhenTheRoadChanges)
{
    input.greenScreen = {.autoColor = true, .detail = 0.5f};
    input.greenScreenBackgroundEnabled = false;
    input.rotation = 90;
    const cv::Mat upright = sceneBefore(checkerboard({120, 160}));
    const auto showsKeyed = [&](const EffectStageResult& result, const char* status, const char* reason) {
        // The turned picture is 160 rows high and the subject starts at row 60, so these rows hold
        // nothing but backdrop.
        EXPECT_EQ(result.reason, reason);
        // `detail` changes the subject's colour a little, so look at the backdrop.
        const cv::Rect top(0, 0, 120, 40);
        return result.status == status && difference(imageOf(result)(top), bgrToNv12(upright)(top)) <= 1;
    };
    // A non-zero `detail` is refused by both GPU paths. The first of the two frames finds the key
    // and the second uses it.
    EXPECT_TRUE(showsKeyed(run(2), "ok_cpu_chroma", kForcedOntoCpu));
    input.greenScreen.detail = 0;
    // One frame is enough, so the key found on the CPU must have been handed to the chain.
    EXPECT_TRUE(showsKeyed(run(), "ok_gl_final_frame", ""));

    pipeline.reset();
    // Now the key is found by the chain, and the next step checks the handover in the other
    // direction.
    run(2);
    input.greenScreen.uniformParams = {{5, 0.0f}};
    EXPECT_TRUE(showsKeyed(run(), "ok_cpu_chroma", kForcedOntoCpu));
    input.greenScreen.uniformParams.clear();
    {
        // The fault lasts until the end of this block. Both GPU paths fail on the same frame, and
        // the CPU still has to key it.
        const Fault fault = interpose(gl.DrawArrays, [](auto...) { raiseGlError(); });
        EXPECT_TRUE(showsKeyed(run(), "ok_cpu_chroma",
                               "shared:chroma_shared_draw_failed;independent:chroma_gl_readback_failed"));
    }
    EXPECT_TRUE(showsKeyed(run(), "ok_gl_final_frame", ""));
    const Fault fault = interpose(gl.TexSubImage2D, [](auto...) { raiseGlError(); });
    // By the third frame the chain no longer appears in the reason, but the key has survived all
    // the failures.
    EXPECT_TRUE(showsKeyed(run(3), "ok_cpu_chroma", "independent:chroma_gl_not_supported"));
}

TEST_F(GreenScreen, LearnsNothingOnTheCpuFromFramesThatItCannotFinish)
{
    pipeline.disableGpu();
    input.greenScreen = {.autoColor = true};
    input.backgroundImagePath = files.path("missing.png");
    // Two good frames would have been enough to find the key. These yield no picture, so they must
    // not count towards it.
    EXPECT_EQ(run(2).status, "chroma_background_not_found");

    // As for a backdrop seen for the first time.
    input.backgroundImagePath = files.image("background.png", quadrants());
    EXPECT_TRUE(shows(run(), scene(), "ok_cpu_chroma"));
    EXPECT_TRUE(shows(run(), keyed, "ok_cpu_chroma"));
}

TEST_F(GreenScreen, IsFoundInFramesThatTheGpuKeepsRefusing)
{
    input.greenScreen = {.autoColor = true};
    input.greenScreenBackgroundEnabled = false;
    input.rotation = 90;
    // A quarter turn makes the output 122 pixels wide, a size that the chain and the separate
    // context both refuse.
    show(scene(kGreenBackdrop, {160, 122}));
    // Each refused frame counts once, so the first is still unkeyed.
    EXPECT_TRUE(shows(run(), scene(kGreenBackdrop, {122, 160}), "ok_cpu_chroma"));
    // If an attempt on each path counted as a frame of its own, the key would have been found one
    // frame too early above.
    const EffectStageResult result = run();
    EXPECT_EQ(result.reason, "shared:effect_gpu_invalid_final_dimensions;independent:chroma_gl_target_failed");
    EXPECT_LE(difference(imageOf(result).rowRange(0, 40), bgrToNv12(checkerboard({122, 160})).rowRange(0, 40)), 1);
}

TEST_F(GreenScreen, GivesNoFramesWithoutAReadableBackground)
{
    std::vector<uchar> encoded;
    cv::imencode(".png", quadrants(), encoded);
    const QByteArray png = QByteArrayView(encoded).toByteArray();
    // A JPEG is decoded as far as it goes, so its header alone decides how much memory it takes.
    cv::imencode(".jpg", quadrants(), encoded);
    // The height and the width follow five bytes after the start of the FF C0 marker, behind its
    // length and the precision. At 30000 x 30000, three bytes per pixel come to 2.7 GB.
    QByteArray bomb = QByteArrayView(encoded).toByteArray();
    qToBigEndian<quint32>(30000 << 16 | 30000, bomb.data() + bomb.indexOf("\xFF\xC0") + 5);

    // Covers no path at all, a missing file, a directory, an empty file, half a picture, an
    // oversized one and plain text.
    for (const std::string& path : {std::string(), files.path("missing.png"), files.path("."),
                                    files.write("empty.png", {}), files.write("cut.png", png.first(png.size() / 2)),
                                    files.write("bomb.jpg", bomb), files.write("text.png", "no picture")}) {
        input.backgroundImagePath = path;
        const EffectStageResult result = run();
        EXPECT_FALSE(result.valid) << path;
        EXPECT_EQ(result.status, "chroma_background_not_found");
        EXPECT_EQ(result.reason, "shared:chroma_shared_background_failed;independent:chroma_gl_background_failed");
    }

    // With a flip still to be carried out, a frame does come back: the unkeyed picture, under the
    // same status.
    input.finalFlipVertical = true;
    EXPECT_TRUE(shows(run(), scene(), "chroma_background_not_found"));
    input.finalFlipVertical = false;
    // The loop ended on this path, so the input still names it. The file must be read again rather
    // than remembered as unreadable.
    files.write("text.png", png);
    EXPECT_TRUE(shows(run(), keyed, "ok_gl_chroma"));
}

TEST_F(GreenScreen, ItsOwnContextNamesItsFailures)
{
    const auto glError = [](auto...) { raiseGlError(); };
    const struct {
        // A function rather than a fault, so that nothing is broken until its own turn comes.
        std::function<Fault()> fault;
        const char* reason;
        // Permanent failures happen while the context and its shaders are set up and are not
        // retried. The others concern a single frame.
        bool permanent;
    } cases[] = {
        {[] { return interpose(egl.CreateContext, [](auto...) { return EGL_NO_CONTEXT; }); }, "context", true},
        {[] { return failLink(1); }, "shader", true},
        {[] { return failLink(2); }, "nv12_shader", true},
        {[] { return interpose(egl.MakeCurrent, [](auto...) { return EGL_FALSE; }); }, "make_current", false},
        {[] { return interpose(gl.CheckFramebufferStatus, [](auto...) { return 0; }); }, "target", false},
        {[&] { return interpose(gl.TexSubImage2D, glError); }, "upload", false},
        {[&] { return interpose(gl.ReadPixels, glError); }, "readback", false},
    };
    for (const auto& [fault, step, permanent] : cases) {
        const QString reason = QString("independent:chroma_gl_%1_failed").arg(step);
        ChromaKeyStage stage;
        // Lets the setup succeed first, so that the fault hits a stage that already works. A
        // permanent fault has to strike on the very first frame instead.
        if (!permanent)
            stage.processNv12(input, input.nv12());
        Fault active = fault();
        const ChromaKeyStageResult failed = stage.processNv12(input, input.nv12());
        active.reset();
        EXPECT_EQ(failed.reason, reason);
        // RGBA is what the CPU keyer delivers, so the failed frame was still handled.
        EXPECT_EQ(failed.pixelFormat, FramePixelFormat::Rgba);
        EXPECT_EQ(stage.processNv12(input, input.nv12()).reason, permanent ? reason : "");
    }
}

TEST_F(GreenScreen, ItsOwnContextServesEs2AndReportsItsCost)
{
    const Fault es2 = onlyGles2();
    cv::Mat wider;
    // Makes each row 168 bytes long for 160 pixels, so the upload cannot treat the picture as one
    // unbroken block.
    cv::copyMakeBorder(input.nv12Frame, wider, 0, 0, 0, 8, cv::BORDER_CONSTANT);
    input.setNv12Frame(wider.colRange(0, 160));
    // Plain OpenGL ES 2 has no such setting and reports an error for it, so the padded rows have
    // to be uploaded without it.
    const Fault noRowLength = interpose(gl.PixelStorei, [](auto real, GLenum name, GLint value) {
        name == GL_UNPACK_ROW_LENGTH ? raiseGlError() : real(name, value);
    });

    ChromaKeyStage stage;
    testing::internal::CaptureStderr();
    // The cost is reported over 120 frames, so the loop runs exactly that long.
    for (int frame = 0; frame < 120; ++frame)
        EXPECT_TRUE(shows(stage.processNv12(input, input.nv12()), keyed, "ok_gl_chroma"));
    // The bytes read back are those of one NV12 frame: 160 * 120 * 3 / 2 = 28800.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                ContainsRegex(R"(\[ChromaKeyGL\]\[perf\] frames=120 size=160x120 upload_p50_ms=[0-9].* )"
                              R"(draw_submit_p95_ms=.* total_max_ms=[0-9.]+ readback_bytes=28800)"));
}

TEST_F(GreenScreen, TheStageSaysWhatItDid)
{
    ChromaKeyStage stage;
    const auto outcome = [](const ChromaKeyStageResult& result) { return std::pair(result.status, result.errorCode); };
    using testing::Pair;
    // A stride of 158 is shorter than the 160 pixels of a row.
    EXPECT_THAT(outcome(stage.processNv12(input, {input.nv12Frame.data, 160, 120, 158})),
                Pair("chroma_invalid_nv12_frame", -3));
    EXPECT_THAT(outcome(stage.processBgr(input, input.nv12Frame)), Pair("chroma_invalid_bgr_frame", -3));
    EXPECT_THAT(outcome(stage.processBgr(input, scene())), Pair("ok", 0));
    input.virtualBackgroundEnabled = true;
    EXPECT_THAT(outcome(stage.processBgr(input, scene())), Pair("ok_chroma_overrode_virtual_background", 0));
    // The virtual background is still on, so this note takes precedence over the one about
    // overriding it.
    input.greenScreen.intParams = {{2, 0}};
    EXPECT_THAT(outcome(stage.processNv12(input, input.nv12())), Pair("ok_unsupported_chroma_params", 0));

    input.nv12Frame.release();
    // Without an NV12 frame the pipeline keys the BGR picture it is given, and does so on the CPU.
    EXPECT_TRUE(shows(pipeline.process(input, scene()), keyed, "ok_cpu_chroma"));
    input.backgroundImagePath.clear();
    EXPECT_THAT(outcome(stage.processBgr(input, scene())), Pair("chroma_background_not_found", -5));
    input.greenScreenEnabled = false;
    EXPECT_THAT(outcome(stage.processBgr(input, scene())), Pair("chroma_not_requested", 0));
}

TEST_F(GreenScreen, APreparedKeyIsProvisional)
{
    input.greenScreen = {.autoColor = true};
    ChromaKeyGL keyer;
    PreparedChromaKey prepared;
    const auto prepare = [&](const std::string& placement, const KeyColorTransform& transform = {}) {
        QString status;
        keyer.prepareShared(input, input.nv12(), placement, transform, prepared, status);
        return status;
    };
    // The scene's backdrop is green, so a key that stays blue shows that nothing was learnt from
    // it.
    keyer.seedKeyColor(kPureBlue);
    EXPECT_EQ(prepare("here", [](auto&) { return false; }), "chroma_shared_color_transform_failed");
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(prepare("here"), "ok");
        EXPECT_EQ(prepared.colors.primary, kPureBlue);
        // Each rollback discards what its preparation observed. Without it, repeated attempts
        // would add up until green replaced the seed.
        keyer.rollbackKeyState();
    }

    // Another placement makes the old key invalid, so even the seeded one is dropped.
    EXPECT_EQ(prepare("elsewhere"), "ok");
    EXPECT_EQ(prepared.colors.primary, std::nullopt);
    // The preparation before this one was neither used nor rolled back, and a second cannot start
    // on top of it.
    EXPECT_EQ(prepare("elsewhere"), "chroma_shared_invalid_input");
    effects::runtime::EffectGpuFrameContext context;
    effects::runtime::GpuFrameView view;
    // Starts as "ok", so the check below passes only if the failing call writes a status of its
    // own.
    QString status = "ok";
    EXPECT_FALSE(keyer.processShared(context, {}, prepared, view, status));
    EXPECT_EQ(status, "chroma_shared_not_prepared");
}

struct AllStages : GreenScreen {
    AllStages()
    {
        input.beauty.beautyEnabled = true;
        input.filterPath = files.cube("negative.cube", 2, negativeTable);
        input.filterIntensity = 1;
    }

    EffectSdkSpy sdk;
};

TEST_F(AllStages, ShareOneUploadAndOneReadback)
{
    input.greenScreenBackgroundEnabled = false;
    input.finalFlipHorizontal = true;
    // The squares are neither mirrored nor filtered, because the chain draws them last. Only the
    // subject shows the negative.
    cv::Mat expected = checkerboard();
    expected(cv::Rect(60, 40, 40, 40)) = cv::Scalar::all(255) - kSubjectColour;

    const Fault prompt = promptGpu();
    BytedanceCvProvider provider;
    // These frames let the textures and buffers be created before the counting starts, so that
    // only the steady state is measured.
    for (int frame = 0; frame < 8; ++frame)
        provider.analyze(input);
    GlTraffic traffic;
    const AnalysisOutput output = provider.analyze(input);
    EXPECT_TRUE(shows(output, expected, "ok_gl_final_frame"));
    EXPECT_EQ(output.reason, "");
    // The two uploads are the luma and chroma planes of NV12. No further stage may add a copy of
    // its own.
    EXPECT_EQ(std::tuple(traffic.uploads, traffic.readbacks, traffic.allocations), std::tuple(2, 1, 0));
}

TEST_F(AllStages, OutliveAFailureOfBeauty)
{
    sdk.fail("process_texture", -5);
    const AnalysisOutput output = BytedanceCvProvider().analyze(input);
    EXPECT_TRUE(shows(output, ~keyed, "ok_gl_chroma_lut"));
    // Only beauty is reported as failed, while the key and the table still run on the GPU in that
    // same frame.
    EXPECT_EQ(output.reason, "beauty:effect_process_texture_failed");
}

TEST_F(AllStages, KeepTheKeyWhenTheSdkIsLoaded)
{
    input.greenScreen = {.autoColor = true};
    BytedanceCvProvider provider;
    AnalysisOutput output;
    // The first frame finds the key and the second uses it. The third brings in the SDK and would
    // show the backdrop if the key were lost on the way.
    for (const bool beauty : {false, false, true}) {
        input.beauty.beautyEnabled = beauty;
        ++input.structuralRevision;
        output = provider.analyze(input);
    }
    EXPECT_THAT(sdk.takeCalls(), testing::Contains("process_texture"));
    EXPECT_TRUE(shows(output, ~keyed, "ok_gl_chroma_lut"));
}

TEST_F(AllStages, GetAnotherTryAtTheGpuWhenTheSdkIsLoaded)
{
    BytedanceCvProvider provider;
    input.beauty.beautyEnabled = false;
    {
        // A context that cannot be created is normally not tried again, so this failure would keep
        // later frames on the CPU if loading the SDK did not clear it.
        const Fault fault = interpose(egl.CreateContext, [](auto...) { return EGL_NO_CONTEXT; });
        EXPECT_EQ(provider.analyze(input).status, "ok_cpu_lut_filter");
    }
    input.beauty.beautyEnabled = true;
    EXPECT_TRUE(shows(provider.analyze(input), ~keyed, "ok_gl_chroma_lut"));
}

TEST_F(GreenScreen, AndTheColourTableNeedNoEgl)
{
    removeEgl();
    input.filterPath = files.cube("negative.cube", 2, negativeTable);
    input.filterIntensity = 1;
    const EffectStageResult result = run();
    // The status names only the last step, but the picture shows that the CPU did the keying as
    // well.
    EXPECT_TRUE(shows(result, ~keyed, "ok_cpu_lut_filter"));
    EXPECT_EQ(result.reason, "shared:effect_gpu_context_init_failed;independent:chroma_gl_not_supported");
}

} // namespace
} // namespace rerovo_vuz::test
