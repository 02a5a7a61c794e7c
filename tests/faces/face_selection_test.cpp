/*
 * Checks how detected face boxes are turned, scaled and clipped between the analysed picture, the
 * display and the raw camera frame, and which box is then followed. found() builds the detector
 * results; kFrame has equal sizes and no turn, so boxes are expected back just as they went in.
 * The targets carry state from one select call to the next, so the order of calls within a test is
 * part of what it checks.
 */
#include "faces/face_boxes.h"
#include "faces/face_geometry.h"
#include "faces/face_selection.h"
#include "faces/face_tracker.h"
#include "frames/conversion.h"
#include "support/log_capture.h"
#include "support/printers.h"
#include "support/wait.h"

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr QRect kSmall(10, 10, 40, 40);
constexpr QRect kLarge(200, 100, 80, 80);
constexpr QRect kElsewhere(100, 180, 30, 30);

DetectingResult found(std::initializer_list<QRect> rects)
{
    DetectingResult result{.success = true};
    // QRectF puts the right edge at left plus width, while QRect::right() is one less: 50 against
    // 49 for kSmall. Reading the edges from a QRect would shrink each box by a pixel.
    for (const QRectF rect : rects) {
        result.faces.push_back({static_cast<float>(rect.left()), static_cast<float>(rect.top()),
                                static_cast<float>(rect.right()), static_cast<float>(rect.bottom())});
    }
    return result;
}

const AnalysisFrame kFrame{cv::Mat(240, 320, CV_8UC3), 0, {320, 240}, {320, 240}};

TEST(FaceGeometry, BoxesTurnWithTheirPixels)
{
    const FaceTargetRect box = toFaceBounds(QRect(420, 10, 200, 100));
    cv::Mat frame = cv::Mat::zeros(480, 640, CV_8UC1);
    frame({420, 10, 200, 100}) = 255;

    for (const int rotation : {0, 90, 180, 270}) {
        const cv::Rect pixels = cv::boundingRect(rotateMat(frame, rotation));
        const FaceTargetRect turned = rotateFaceBounds(box, rotation, frame.size());
        EXPECT_EQ(toRect(turned), QRect(pixels.x, pixels.y, pixels.width, pixels.height)) << rotation;
        EXPECT_EQ(unrotateFaceBounds(turned, rotation, frame.size()), box) << rotation;
    }
    // The literal pins the direction, counter-clockwise: x becomes the old y, 10, and y becomes
    // 640 - (420 + 200) = 20, with the sides swapped.
    EXPECT_EQ(toRect(rotateFaceBounds(box, 90, frame.size())), QRect(10, 20, 100, 200));
}

TEST(PanTiltStep, TruncatesWrapsAndNeverDividesByZero)
{
    // 65537 wraps at 16 bits to 1, and -7.9 is cut towards zero. A zero divisor, NaN and a value
    // far beyond the integer range give no step.
    const std::tuple<double, int, int> cases[] = {{-7.9, 2, -3}, {30, 15, 2}, {65537, 1, 1},
                                                  {30, 0, 0},    {NAN, 2, 0}, {1e300, 2, 0}};
    for (const auto& [offset, divisor, step] : cases)
        EXPECT_EQ(panTiltStep(offset, divisor), step) << offset << " / " << divisor;
}

TEST(FaceSelection, ClampsBoxesDropsNonsenseAndReportsEachSpace)
{
    DetectingResult detected = found({{-20, 400, 30, 30}, {200, 20, 100, 40}});
    // The box reaching to 1e20 has to be dropped, not clipped, or a second box 240 wide would show
    // up in the results.
    detected.faces.insert(detected.faces.begin(), {{NAN, 0, 10, 10}, {0, 0, 1e20f, 10}});
    LightLinkageTarget target;
    const AnalysisFrame halfSizeAndTurned{cv::Mat(320, 240, CV_8UC3), 90, {320, 240}, {640, 480}};

    const FaceReport report = selectLightLinkageFace(halfSizeAndTurned, detected, target, false);

    // The picture is 240 wide, so 200..300 is cut to 200..240, and the box at y = 400 lies below
    // its 320 rows. Doubling gives the display box; undoing the turn gives x = 640 - (40 + 80) =
    // 520 and y = 400 in the raw frame.
    EXPECT_THAT(report.lightLinkage->analyticsFaceBboxes, ElementsAre(QRect(200, 20, 40, 40)));
    EXPECT_THAT(report.displayBoxes, ElementsAre(QRect(400, 40, 80, 80)));
    EXPECT_THAT(report.lightLinkage->rawFaceBboxes, ElementsAre(QRect(520, 400, 80, 80)));
    EXPECT_EQ(report.faceData.size(), 40 * 40 * 3);
}

TEST(FaceSelection, WaitsForAChoiceAmongSeveralAndThenStaysWithIt)
{
    TrackingTarget target;
    const auto select = [&](std::initializer_list<QRect> rects) { return selectFace(kFrame, found(rects), target); };

    EXPECT_THAT(select({kLarge, kSmall}).stateBoxes, ElementsAre(kLarge, kSmall));
    EXPECT_EQ(select({kLarge, kSmall}).selectedFaceIndex, -1);
    // Index 1 refers to the list just shown, so it means kSmall. The next call swaps the order,
    // and kSmall is still the one followed.
    target.setIndex(1);
    EXPECT_THAT(select({kLarge, kSmall}).stateBoxes, ElementsAre(kSmall));
    EXPECT_EQ(select({kSmall, kLarge}).selectedFaceIndex, 0);

    target.update(5, toFaceBounds(kElsewhere));
    EXPECT_THAT(select({kSmall, kLarge}).stateBoxes, ElementsAre(kLarge));
}

TEST(FaceSelection, LightLinkageKeepsTheUsersFaceUnlessItMaySelect)
{
    const LogCapture log;
    LightLinkageTarget target;
    const auto select = [&](std::initializer_list<QRect> rects, bool faceSelection) {
        return selectLightLinkageFace(kFrame, found(rects), target, faceSelection);
    };
    EXPECT_THAT(select({kSmall, kLarge}, false).stateBoxes, ElementsAre(kLarge));

    // The lock is put where neither candidate overlaps it. Without permission to select, the
    // result is then empty instead of falling back to the largest face as above.
    target.select(0, toFaceBounds(kElsewhere));
    EXPECT_THAT(select({kSmall, kLarge}, false).stateBoxes, IsEmpty());
    EXPECT_TRUE(log.contains("locked target mismatch: raw_size=320x240 target=(100,180,130,210) candidate_count=2"));

    EXPECT_THAT(select({kSmall, kLarge}, true).stateBoxes, ElementsAre(kLarge, kSmall));
    // A frame without faces leaves the lock alone unless selection is allowed, in which case it is
    // dropped.
    select({}, false);
    EXPECT_TRUE(target.snapshot().valid);
    select({}, true);
    EXPECT_FALSE(target.snapshot().valid);
}

TEST(FaceWorker, DoesNotJoinItself)
{
    const LogCapture log;
    Gate started;
    FaceWorker worker("face_detect", "id");
    // The gate holds the callback back until start() has returned. Joining from here would make
    // the thread wait for its own end.
    worker.start("model", [&] { started.pass(), worker.stopWorkerThread(); });
    started.open();
    EXPECT_TRUE(log.waitFor("Refusing to join camera face worker from itself"));
}

} // namespace
} // namespace rerovo_vuz::test
