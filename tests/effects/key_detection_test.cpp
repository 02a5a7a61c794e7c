/*
 * Checks the choice of a key colour in single pictures, then the trackers that steady it over
 * time. Small painted pictures go through the detector in the first half. The second half skips it
 * and feeds the trackers detections made up from a string, one frame after the other, to look at
 * the state they end in.
 */
#include "effects/chroma/key_trackers.h"
#include "support/key_scenes.h"

namespace rerovo_vuz::test {
namespace {

using namespace bytedance_cv;

constexpr Rgb8 kGreen{0, 200, 40};
constexpr Rgb8 kBlue{0, 40, 200};
constexpr Rgb8 kShade{0, 160, 32};
constexpr Rgb8 kGrey{128, 128, 128};

using Patches = std::vector<std::pair<cv::Rect, Rgb8>>;

/// Of patches on a grey picture of 96 x 72, whose border band is 12 and 9 pixels wide.
KeyColorDetection detect(const Patches& patches, KeyMode mode)
{
    cv::Mat picture(72, 96, CV_8UC4, cv::Scalar::all(128));
    for (const auto& [area, color] : patches)
        picture(area) = cv::Scalar(color.r, color.g, color.b);
    // One detector serves all cases, so what one picture leaves behind must not change the next
    // answer.
    static KeyColorDetector detector;
    return detector.detectChromaKeyColor({picture.ptr<Rgba8>(), picture.cols, picture.rows}, mode);
}

TEST(KeyDetection, FindsBackdropsAndNothingElse)
{
    using enum BackdropKind;
    const cv::Rect all(0, 0, 96, 72);
    const cv::Rect left(0, 0, 48, 72);
    const cv::Rect right(48, 0, 48, 72);
    // A border band alone is enough for Wide, while a green middle without the border counts as an
    // object. A single corner is refused; two that are alike count and give their mean, (200 +
    // 190) / 2 = 195, but 200 and 120 are too far apart.
    const struct {
        const char* name;
        Patches patches;
        KeyMode mode;
        BackdropKind kind;
        Rgb8 color;
        float confidence;
    } cases[] = {
        {"band", {{all, kGreen}, {{12, 9, 72, 54}, kGrey}}, KeyMode::Green, Wide, kGreen, 1},
        {"blue", {{all, kBlue}}, KeyMode::Either, Wide, kBlue, 1},
        {"wrong colour", {{all, kBlue}}, KeyMode::Green, None, kPureGreen, 0},
        {"too dull", {{all, {100, 120, 100}}}, KeyMode::Green, None, kPureGreen, 0},
        {"green wins a tie", {{left, kBlue}, {right, kGreen}}, KeyMode::Either, Wide, kGreen, 0.93f},
        {"object", {{{12, 9, 72, 54}, kGreen}}, KeyMode::Either, None, kPureGreen, 0},
        {"strip", {{{0, 0, 24, 72}, kGreen}}, KeyMode::Green, Partial, kGreen, 0.98f},
        {"corner", {{{0, 0, 24, 18}, kGreen}}, KeyMode::Green, None, kPureGreen, 0},
        {"two corners",
         {{{0, 0, 24, 18}, kGreen}, {{72, 54, 24, 18}, {0, 190, 40}}},
         KeyMode::Green,
         Partial,
         {0, 195, 40},
         0.5f},
        {"unlike corners",
         {{{0, 0, 24, 18}, kGreen}, {{72, 54, 24, 18}, {0, 120, 40}}},
         KeyMode::Green,
         None,
         kPureGreen,
         0},
    };
    for (const auto& [name, patches, mode, kind, color, confidence] : cases) {
        SCOPED_TRACE(name);
        const KeyColorDetection found = detect(patches, mode);
        EXPECT_EQ(found.kind, kind);
        EXPECT_EQ(found.color, color);
        EXPECT_NEAR(found.confidence, confidence, 0.005);
        EXPECT_EQ(found.modeUsed, kind == None ? KeyMode::None : color == kBlue ? KeyMode::Blue : KeyMode::Green);
        EXPECT_FALSE(found.secondary);
    }

    // A shadow counts from a twentieth of the backdrop on, and does not pull the key towards it.
    EXPECT_FALSE(detect({{all, kGreen}, {{0, 0, 96, 3}, kShade}}, KeyMode::Green).secondary);
    // Four rows of 72 are 5.6 % of the picture, three only 4.2 %, so the limit of 5 % lies between
    // them.
    const KeyColorDetection shadowed = detect({{all, kGreen}, {{0, 0, 96, 4}, kShade}}, KeyMode::Green);
    EXPECT_EQ(shadowed.secondary, kShade);
    EXPECT_EQ(shadowed.color, kGreen);
}

/// One letter a frame: green, blue, green that has moved a little, green with a shade, or nothing.
KeyTrackers after(std::string_view frames)
{
    KeyTrackers trackers;
    for (const char frame : frames) {
        // A dot still carries green, but at a confidence of 0.1, so only the confidence can tell
        // the trackers to ignore it.
        const Rgb8 color = frame == 'b' ? kBlue : frame == 'm' ? Rgb8{0, 175, 40} : kGreen;
        trackers.update(
            {color, frame == '.' ? 0.1f : 1, BackdropKind::Wide, frame == 's' ? std::optional(kShade) : std::nullopt});
    }
    return trackers;
}

TEST(KeyTrackers, ConfirmHoldDriftAndSwitch)
{
    // Two sightings confirm a colour, with one empty frame allowed between them. Three in a row
    // are needed to switch, and a gap starts that count again. Drift begins with the fourth m in a
    // row: green goes from 200 to 198 and then 196, in small steps towards 175.
    const std::pair<const char*, std::optional<Rgb8>> primaries[] = {
        {"g", {}},
        {"gg", kGreen},
        {"g.g", kGreen},
        {"g..g", {}},
        {"gbg", {}},
        {"gg......", kGreen},
        {"ggbb.bbgbb", kGreen},
        {"ggbbb", kBlue},
        {"ggmmm.mmm", kGreen},
        {"ggmmmm", Rgb8{0, 198, 40}},
        {"ggmmmmm", Rgb8{0, 196, 40}},
    };
    for (const auto& [frames, color] : primaries)
        EXPECT_EQ(after(frames).primary.color(), color) << frames;

    // A shade needs four in a row. It survives two blue frames, and goes with the third, which
    // switches the primary.
    const std::pair<const char*, std::optional<Rgb8>> secondaries[] = {
        {"sss", {}}, {"ssss", kShade}, {"ggssgss", {}}, {"ssssg..bb", kShade}, {"ssssbbb", {}}};
    for (const auto& [frames, color] : secondaries)
        EXPECT_EQ(after(frames).secondary.color(), color) << frames;
}

} // namespace
} // namespace rerovo_vuz::test
