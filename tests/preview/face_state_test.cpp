#include "preview/overlay/overlay_scene.h"
#include "support/printers.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {
namespace {

using enum FaceBoxStyle;
using Boxes = std::vector<StyledFaceBox>;

constexpr QRect kLeft(10, 10, 20, 20);
constexpr QRect kRight(30, 10, 20, 20);
constexpr QRect kTracked(60, 10, 20, 20);
constexpr QPointF kInRight(40, 20);

TEST(FaceState, ShowsTheBoxesThatItsInputsCallFor)
{
    const QList<QRect> both{kLeft, kRight};
    const struct {
        const char* name;
        std::function<void(FaceState&)> steps;
        Boxes visible;
    } cases[] = {
        {"hover shows with the next report",
         [&](FaceState& faces) {
             faces.hover(kInRight);
             faces.onFaceDetectStateChanged(both, {});
         },
         {{kLeft, Plain}, {kRight, Hovered}}},
        {"a click marks every box",
         [](FaceState& faces) { faces.click(kInRight); },
         {{kLeft, Selected}, {kRight, Selected}}},
        {"a report without face data drops the selection",
         [&](FaceState& faces) {
             faces.click(kInRight);
             faces.onFaceDetectStateChanged(both, {});
         },
         {{kLeft, Plain}, {kRight, Plain}}},
        {"the detector's choice hides the others",
         [&](FaceState& faces) { faces.onFaceDetectSelectionStateChanged(both, 1, {}); },
         {{kRight, Selected}}},
        {"a tracked face stands alone and outlasts reports",
         [&](FaceState& faces) {
             faces.onFaceTrackingStateChanged(both, kTracked);
             faces.onFaceDetectStateChanged(both, {});
         },
         {{kTracked, Selected}}},
        {"the tracker's candidates show without detection",
         [](FaceState& faces) {
             faces.setFaceDetect(false);
             faces.onFaceTrackingStateChanged({kRight, kTracked}, {});
         },
         {{kRight, Plain}, {kTracked, Plain}}},
        {"light linkage keeps its face",
         [&](FaceState& faces) {
             faces.setLightLinkageFaceSelectionEnabled(true);
             faces.click(kInRight);
             faces.onFaceDetectStateChanged(both, {});
         },
         {{kLeft, LightLinkageOther}, {kRight, LightLinkageSelected}}},
        {"light linkage falls back to the first face",
         [](FaceState& faces) {
             faces.setLightLinkageFaceSelectionEnabled(true);
             faces.click(kInRight);
             faces.onFaceDetectStateChanged({kLeft}, {});
         },
         {{kLeft, LightLinkageSelected}}},
    };
    for (const auto& [name, steps, visible] : cases) {
        FaceState faces;
        faces.setFaceDetect(true);
        faces.setFaceTracking(true);
        faces.onFaceDetectStateChanged(both, {});
        steps(faces);
        EXPECT_EQ(faces.visibleBoxes(), visible) << name;
    }
}

TEST(FaceState, GivesASharedEdgeToTheEarlierBox)
{
    FaceState faces;
    faces.setFaceDetect(true);
    faces.onFaceDetectStateChanged({kLeft, kRight}, {});
    EXPECT_THAT(faces.click(QPointF(30, 30)), testing::Optional(testing::FieldsAre(0, kLeft)));
}

TEST(OverlayMapping, TakesRawPointsToTheWidgetAndBack)
{
    const std::pair<OrientationTransform, QPoint> cases[] = {
        {{}, {10, 20}},
        {{.flipHorizontal = true}, {190, 20}},
        {{.rotation = 90}, {20, 90}},
        {{.rotation = 180}, {190, 80}},
        {{.rotation = 270}, {180, 10}},
        {{.flipVertical = true, .rotation = 90}, {180, 90}},
    };
    for (const auto& [transform, display] : cases) {
        const OverlayMapping mapping{transform, {200, 100}, {400, 400}};
        const QPoint widget(display.x() * 2, display.y() * 4);
        EXPECT_EQ(mapping.rawToWidget().map(QPointF(10, 20)), widget);
        EXPECT_EQ(mapping.widgetToRawCoords(widget), QPointF(10, 20));
    }

    const OverlayMapping cropped{{}, {200, 100}, {400, 400}, true};
    EXPECT_EQ(cropped.widgetToRawCoords({20, 99}), std::nullopt);
    EXPECT_EQ(cropped.widgetToRawCoords({20, 140}), QPointF(10, 20));
}

TEST(OverlayScene, KeepsTheBadgeInsideASmallWidgetAndSkipsEmptyBoxes)
{
    FaceState faces;
    faces.setFaceDetect(true);
    faces.setLightLinkageFaceSelectionEnabled(true);
    faces.onFaceDetectStateChanged({{80, 0, 20, 20}, {0, 0, 0, 0}}, {});

    const OverlayScene scene = buildOverlayScene(faces, {{}, {100, 100}, {60, 30}}, Qt::blue);
    ASSERT_EQ(scene.boxes.size(), 1);
    EXPECT_EQ(scene.boxes[0].badge.value().radius, 15);
    EXPECT_EQ(scene.boxes[0].badge.value().centre, QPointF(45, 15));
}

} // namespace
} // namespace rerovo_vuz::test
