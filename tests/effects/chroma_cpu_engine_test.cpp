/*
 * Checks the CPU keyer on small synthetic pictures whose keyed pixels can be worked out
 * beforehand. The engine carries state from frame to frame, such as the key it has found and the
 * alpha it smooths, so the order of calls within a test is part of what is checked. A reset or a
 * change of size separates the steps that must not influence each other. Results are premultiplied
 * RGBA held in OpenCV matrices, so expected pixels are written red first. A test either fixes the
 * key through the fixture or lets the engine find it, and then the first frame comes out unkeyed.
 */
#include "effects/chroma/cpu/chroma_key_cpu_engine.h"
#include "support/key_scenes.h"

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;
using Params = ChromaKeyCpuParams;
using Result = ChromaKeyCpuEngine::Result;
using testing::ElementsAre;

constexpr Rgb8 kKey{0, 177, 64};

// The result only points into `bgr`, so the matrix has to outlive its use. Passing the step lets
// views such as `rowRange` work too.
ChromaKeyFrame frameOf(const cv::Mat& bgr)
{
    return {bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), ChromaKeyPixelFormat::Bgr};
}

// GoogleTest builds a new fixture for each test, so no key or alpha history passes between tests.
struct CpuEngine : testing::Test {
    /// With the backdrop's colour as a fixed key, unless `params` asks for a method other than the default.
    void use(Params params)
    {
        params.keyPreset = KeyPreset::Custom;
        params.keyColor = kKey;
        // A default method that is named explicitly is replaced as well, since it cannot be told
        // from one left out.
        if (params.detectionMethod == Params().detectionMethod)
            params.detectionMethod = DetectionMethod::Fixed;
        // Without this, a key or alpha learnt under the previous parameters would leak into the
        // next case.
        engine.reset();
        engine.setParams(params);
    }

    /// The last of that many frames.
    cv::Mat4b key(const cv::Mat& bgr, int frames = 1)
    {
        // A freshly allocated matrix has no gaps between its rows, so the engine can fill it as
        // one run of pixels.
        cv::Mat4b keyed(bgr.size());
        for (int frame = 0; frame < frames; ++frame)
            EXPECT_EQ(engine.process(frameOf(bgr), keyed.ptr<Rgba8>()), Result::Ok);
        return keyed;
    }

    int alphaAt(cv::Point at, const cv::Mat& bgr, int frames = 1) { return key(bgr, frames)(at)[3]; }

    ChromaKeyCpuEngine engine;
};

// The expected values come from a separate calculation of the formulas, in double precision.
TEST_F(CpuEngine, JudgesAndCleansEachColour)
{
    using enum DetectionMethod;
    const struct {
        cv::Scalar colour;
        Params params;
        cv::Vec4b expected;
    } cases[] = {
        {kGreenBackdrop, {}, {0, 0, 0, 0}},
        {rgb(50, 160, 85), {}, {70, 62, 80, 207}},
        {rgb(90, 150, 100), {}, {95, 139, 103, 255}},
        {kSubjectColour, {}, {200, 60, 60, 255}},
        {rgb(120, 150, 125), {.similarity = 0.3f}, {0, 0, 0, 0}},
        {rgb(120, 150, 125), {.detectionMethod = FixedColor, .similarity = 0.3f}, {79, 74, 78, 153}},
        {rgb(90, 190, 190), {.similarity = 0.3f}, {0, 0, 0, 0}},
        {rgb(90, 190, 190), {.detectionMethod = TrackedEither, .similarity = 0.3f}, {106, 142, 174, 246}},
        {rgb(170, 200, 60), {.detectionMethod = TrackedEither, .similarity = 0.3f}, {122, 83, 50, 162}},
        {rgb(0, 110, 40), {.similarity = 0.12f, .shadowKeep = 1}, {9, 5, 12, 59}},
        {rgb(30, 45, 45), {.smoothness = 0.3f, .darkDetail = 1}, {28, 43, 43, 242}},
        {rgb(50, 160, 85), {.edgeDecontaminate = 1}, {69, 62, 78, 207}},
        {rgb(50, 160, 85), {.alphaLow = 0.7f, .alphaHigh = 0.9f}, {49, 44, 56, 145}},
        {rgb(50, 160, 85), {.alphaLow = 0.9f, .alphaHigh = 0.7f}, {70, 62, 80, 207}},
        {rgb(90, 150, 100), {.greenForegroundKeep = true}, {90, 150, 100, 255}},
        {rgb(200, 160, 60), {.detail = 1}, {200, 158, 61, 255}},
        {kSubjectColour, {.contrast = 0.5f, .brightness = -0.2f, .gamma = 1, .opacity = 0.5f}, {128, 80, 80, 128}},
    };
    for (const auto& [colour, params, expected] : cases) {
        use(params);
        // The tracked methods let their first frame through unkeyed, so two frames of plain
        // backdrop settle the key before the colour under test arrives.
        key(flat(kGreenBackdrop, {48, 36}), 2);
        // The indices are row and column, which makes this the centre of the 5 x 3 picture.
        const cv::Vec4b keyed = key(flat(colour, {5, 3}))(1, 2);
        EXPECT_LE(cv::norm(keyed, expected, cv::NORM_INF), 1) << colour << " gave " << keyed << " for " << expected;
    }
}

TEST_F(CpuEngine, ReadsEveryFormatAndRefusesTheRest)
{
    using enum ChromaKeyPixelFormat;
    const auto laidOut = [](const cv::Mat& bgr, ChromaKeyPixelFormat format) {
        cv::Mat result;
        if (format == Nv12)
            return bgrToNv12(bgr);
        if (format == Bgr)
            return bgr;
        const int code = format == I420 ? cv::COLOR_BGR2YUV_I420
                       : format == Rgb  ? cv::COLOR_BGR2RGB
                       : format == Bgra ? cv::COLOR_BGR2BGRA
                                        : cv::COLOR_BGR2RGBA;
        cv::cvtColor(bgr, result, code);
        // The conversion gave RGBA. The pairs move channel 3 to 0, 0 to 1, 1 to 2 and 2 to 3,
        // reading from a clone because writing in place would overwrite channels still to be read.
        if (format == Argb)
            cv::mixChannels(result.clone(), result, {3, 0, 0, 1, 1, 2, 2, 3});
        return result;
    };
    use({});
    const cv::Size size(300, 60);
    cv::Mat4b output(size);
    for (const ChromaKeyPixelFormat format : {Rgba, Bgra, Argb, Rgb, Bgr, Nv12, I420}) {
        const cv::Mat input = laidOut(scene(kGreenBackdrop, size), format);
        // The background goes in as a bare pointer with no stride of its own, so it is laid out in
        // the same size and format as the frame.
        ASSERT_EQ(engine.processComposite({input.data, size.width, size.height, static_cast<int>(input.step), format},
                                          laidOut(quadrants(size), format).data, output.ptr<Rgba8>()),
                  Result::Ok);
        cv::Mat bgr;
        cv::cvtColor(output, bgr, cv::COLOR_RGBA2BGR);
        EXPECT_LE(differenceOffTheEdge(bgrToNv12(bgr), sceneBefore(quadrants(size))), 1) << static_cast<int>(format);
        // A mean of bytes reaches 255 only when each of them is 255, so no pixel is left
        // translucent.
        EXPECT_EQ(cv::mean(output)[3], 255);
    }

    const std::uint8_t halfCovered[] = {100, 30, 30, 128};
    Rgba8 pixel;
    EXPECT_EQ(engine.process({nullptr, 1, 1, 4}, &pixel), Result::NullPointer);
    EXPECT_EQ(engine.processComposite({halfCovered, 1, 1, 4}, nullptr, &pixel), Result::NullPointer);
    EXPECT_EQ(engine.process({halfCovered, 0, 1, 4}, &pixel), Result::InvalidSize);
    EXPECT_EQ(engine.process({halfCovered, 1, 1, 4, ChromaKeyPixelFormat{7}}, &pixel), Result::UnsupportedFormat);
    EXPECT_EQ(pixel.a, 0);
    // A single pixel has no neighbours for the erosion and the blur to work with, and it brings an
    // alpha of its own. It must come out exactly as it went in.
    use({.erodePasses = 1, .blurRadius = 3});
    EXPECT_EQ(engine.process({halfCovered, 1, 1, 4}, &pixel), Result::Ok);
    EXPECT_THAT(pixel, testing::FieldsAre(100, 30, 30, 128));
}

TEST_F(CpuEngine, KeepsATrackedKeyUntilAnotherIsAskedFor)
{
    const cv::Point corner(2, 2);
    // No key is set here, so the default method searches for one: the first frame passes unchanged
    // and the second is keyed.
    EXPECT_EQ(key(scene())(corner), cv::Vec4b(0, 177, 64, 255));
    EXPECT_EQ(alphaAt(corner, scene()), 0);

    engine.setParams({.similarity = 0.1f});
    EXPECT_EQ(engine.getKeyColor(), kKey);
    // Asking for a blue backdrop gives up the green key, and the scene offers no blue to replace
    // it, so the corner stays opaque however long the engine looks.
    engine.setParams({.detectionMethod = DetectionMethod::TrackedBlue});
    EXPECT_EQ(alphaAt(corner, scene(), 3), 255);
    // A key that is handed over works on the very next frame, without the unkeyed one that a
    // search costs.
    engine.setKeyColor(kKey);
    EXPECT_EQ(alphaAt(corner, scene()), 0);
    engine.reset();
    EXPECT_EQ(engine.getKeyColor(), std::nullopt);
}

TEST_F(CpuEngine, FollowsUnevenLightOnceTheBackdropIsWide)
{
    // The right third is lighter than the key, and too far from it.
    cv::Mat uneven = flat(kGreenBackdrop);
    uneven.colRange(104, 160) = rgb(0, 240, 84);
    // Here the backdrop fills only 40 of 160 columns: enough to find the key, but not to learn how
    // the light varies.
    cv::Mat strip = flat(cv::Scalar::all(128));
    strip.colRange(0, 40) = kGreenBackdrop;
    const cv::Point right(156, 60);

    EXPECT_EQ(alphaAt(right, uneven, 2), 0);
    engine.reset();
    key(strip, 2);
    // The second wide frame still shows the lighter part and the third no longer does, so the
    // correction lags behind the picture.
    EXPECT_GT(alphaAt(right, uneven, 2), 100);
    EXPECT_EQ(alphaAt(right, uneven), 0);
}

TEST_F(CpuEngine, RepairsPinholesAndSpecksAndEvensSoftEdges)
{
    use({.multiSampleDistance = false});
    cv::Mat3b picture = scene();
    const cv::Point pinhole(70, 50);
    const cv::Point speck(90, 70);
    // This is part of the subject's leftmost column, in a colour that gets alpha 207 when it fills
    // a whole picture. Next to the solid subject, its middle is evened to about 195.
    picture(cv::Rect(60, 56, 1, 9)).setTo(rgb(50, 160, 85));
    // In blue, green, red order this is exactly `kKey`, a hole that the key alone would cut into
    // the subject.
    picture(pinhole) = {64, 177, 0};
    picture(speck) = {200, 200, 120};
    const cv::Mat4b keyed = key(picture);
    // The hole takes the subject's colour, premultiplied by its alpha: 200 * 224 / 255 is about
    // 176, and 60 * 224 / 255 about 53.
    EXPECT_EQ(keyed(pinhole), cv::Vec4b(176, 53, 53, 224));
    EXPECT_EQ(keyed(speck), cv::Vec4b(200, 60, 60, 255));
    EXPECT_NEAR(keyed(60, 60)[3], 195, 1);
}

TEST_F(CpuEngine, ShapesTheMatte)
{
    // The subject begins at the fifth of these pixels.
    const auto edge = [&](Params params) {
        params.multiSampleDistance = false;
        use(params);
        cv::Mat1b alpha;
        cv::extractChannel(key(scene()), alpha, 3);
        cv::Mat1b down;
        // Laid on its side, the top edge can be compared with the left one: the filters must treat
        // both directions alike.
        cv::transpose(alpha(cv::Rect(80, 36, 1, 8)), down);
        const cv::Mat1b across = alpha(cv::Rect(56, 60, 8, 1));
        EXPECT_EQ(difference(across, down), 0);
        return std::vector<int>(across.begin(), across.end());
    };
    EXPECT_THAT(edge({}), ElementsAre(0, 0, 0, 0, 255, 255, 255, 255));
    EXPECT_THAT(edge({.erodePasses = 2}), ElementsAre(0, 0, 0, 0, 0, 0, 255, 255));
    // The dilation moves the edge out by one pixel and the blur spreads evenly about it, so pairs
    // on either side add up to 255: 80 + 175 and 32 + 223.
    EXPECT_THAT(edge({.dilatePasses = 1, .blurRadius = 2}), ElementsAre(0, 32, 80, 175, 223, 255, 255, 255));
    // An opacity of 0.98 makes solid pixels 250. Sharpening lifts the one at the edge to the limit
    // of 255.
    EXPECT_THAT(edge({.opacity = 0.98f, .sharpen = true}), ElementsAre(0, 0, 0, 0, 255, 250, 250, 250));
}

TEST_F(CpuEngine, SmoothsFlickerButNotMovement)
{
    const cv::Size size(4, 4);
    const cv::Mat soft = flat(rgb(50, 160, 85), size);
    use({.temporalSmoothing = 0.5f});
    EXPECT_EQ(alphaAt({}, soft), 207);
    // Half of the way from 207 to 255 is 231.
    EXPECT_EQ(alphaAt({}, flat(kSubjectColour, size)), 231);
    EXPECT_EQ(alphaAt({}, flat(kGreenBackdrop, size)), 0);
    // After a jump from 0 to 255 an even blend would stop near 128. Large changes are followed
    // almost at once.
    EXPECT_EQ(alphaAt({}, flat(kSubjectColour, size)), 242);
    // Another size drops the history. The reset below is checked at this same size, so that only
    // the reset can explain an unblended 255.
    EXPECT_EQ(alphaAt({}, soft.rowRange(0, 2)), 207);
    engine.reset();
    EXPECT_EQ(alphaAt({}, flat(kSubjectColour, {4, 2})), 255);
}

} // namespace
} // namespace rerovo_vuz::test
