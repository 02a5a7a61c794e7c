#include "base/qt_json.h"
#include "manager/multi_video_stream_manager.h"
#include "preview/d3d11_video_compositor_widget.h"
#include "preview/grid_layout.h"
#include "preview/rhi/preview_renderer.h"
#include "preview/screen.h"
#include "preview/video_compositor_widget.h"
#include "support/log_capture.h"
#include "support/signal_log.h"
#include "support/simulated_cameras.h"
#include "support/test_clock.h"

namespace rerovo_vuz::test {
namespace {

using namespace testing;

constexpr QSize kSize(320, 240);
// The cameras' pure colours, which the compositors read as full range.
const QColor kShownRed(239, 14, 15);
const QColor kShownGreen(14, 237, 15);
const QColor kShownBlue(16, 15, 240);
const QColor kShownWhite(235, 235, 235);
const cv::Scalar kRedBgr(0, 0, 255), kGreenBgr(0, 255, 0), kBlueBgr(255, 0, 0);

TEST(GridLayout, TilesTheAreaInAtMostThreeRows)
{
    const std::array<int, 4> shapes[] = {{-1, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 1, 2},   {3, 3, 2, 2},
                                         {5, 6, 2, 3},  {9, 9, 3, 3}, {13, 15, 3, 5}, {17, 18, 3, 6}};
    for (const auto& [count, slotCount, rows, columns] : shapes)
        EXPECT_THAT(gridShapeForSourceCount(count), FieldsAre(slotCount, rows, columns)) << count;

    EXPECT_EQ(VideoCompositorWidget::layoutTileRect(0, 3, 101, 101), QRect(0, 0, 101, 50));
    EXPECT_EQ(VideoCompositorWidget::layoutTileRect(2, 3, 101, 101), QRect(50, 50, 51, 51));
    EXPECT_EQ(VideoCompositorWidget::layoutTileRect(3, 3, 101, 101), QRect());
    EXPECT_EQ(D3D11VideoCompositorWidget::layoutTileRect(5, 5, 100, 100), QRect(66, 50, 34, 50));
    EXPECT_EQ(fitVideoRect({0, 0, 100, 100}, {1920, 1080}), QRect(0, 22, 100, 56));
    EXPECT_EQ(fitVideoRect({60, 0, -20, 100}, {1920, 1080}), QRect(60, 0, -20, 100));
}

template <class Widget>
class Compositor : public Test {
protected:
    std::shared_ptr<simulation::SimulatedCamera> start(const QString& sourceId, const cv::Mat& picture,
                                                       unsigned fps = 30)
    {
        auto camera = cameras.add({{"NV12", 160, 120, fps}}, picture);
        manager->addSource(sourceId, QString::fromStdString(camera->id()), 160, 120, static_cast<int>(fps));
        manager->startSource(sourceId);
        return camera;
    }
    auto start(const QString& sourceId, const cv::Scalar& color, unsigned fps = 30)
    {
        return start(sourceId, cv::Mat(16, 16, CV_8UC3, color), fps);
    }

    void show()
    {
        grid.setManager(manager.get());
        showWindow(grid, kSize);
    }

    /// Without taking screenshots, which would draw for a widget whose timer has stopped.
    bool rendersMore(const QString& sourceId)
    {
        const quint64 before = manager->renderedFrames(sourceId);
        return eventually([&] { return manager->renderedFrames(sourceId) > before + 2; });
    }

    std::array<QColor, 4> quadrants(const QRect& area = {{}, kSize}) { return Screenshot(grid).quadrants(area); }

    SimulatedCameras cameras;
    std::unique_ptr<MultiVideoStreamManager> manager = std::make_unique<MultiVideoStreamManager>();
    QWidget otherWindow;
    Widget grid;
};

using Compositors = Types<D3D11VideoCompositorWidget, VideoCompositorWidget>;
TYPED_TEST_SUITE(Compositor, Compositors);

TYPED_TEST(Compositor, FillsItsGridWithTheVisibleSources)
{
    auto& grid = this->grid;
    this->start("a", kRedBgr);
    this->start("b%3", kGreenBgr);
    this->start("c", kBlueBgr);
    this->show();
    ASSERT_TRUE(this->rendersMore("a") && this->rendersMore("b%3") && this->rendersMore("c"));
    const Screenshot three(grid);
    EXPECT_THAT((std::array{three.at(40, 60), three.at(160, 60), three.at(80, 180), three.at(240, 180)}),
                areNear(Qt::black, kShownRed, kShownGreen, kShownBlue));

    grid.setSourceVisible("a", false);
    EXPECT_THAT(this->quadrants({0, 60, 320, 120}), areNear(kShownGreen, kShownBlue, kShownGreen, kShownBlue));

    EXPECT_TRUE(grid.setLayoutSourceIds({"c", "a", "", "b%3"}));
    EXPECT_FALSE(grid.setLayoutSourceIds({"c", "c"}));
    EXPECT_THAT(this->quadrants(), areNear(kShownBlue, Qt::black, Qt::black, kShownGreen));
    EXPECT_TRUE(grid.setLayoutSourceIds({"", "", "unknown", "c"}));
    EXPECT_THAT(this->quadrants(), areNear(Qt::black, Qt::black, Qt::black, kShownBlue));

    this->manager->removeSource("a");
    EXPECT_TRUE(grid.isSourceVisible("a"));
}

TYPED_TEST(Compositor, TurnsCropsAndPadsASource)
{
    auto& grid = this->grid;
    cv::Mat picture(120, 160, CV_8UC3, cv::Scalar::all(255));
    picture({0, 0, 80, 60}) = kRedBgr;
    picture({80, 0, 80, 60}) = kGreenBgr;
    picture({0, 60, 80, 60}) = kBlueBgr;
    this->start("a", picture);
    this->show();
    ASSERT_TRUE(this->rendersMore("a"));
    EXPECT_THAT(this->quadrants(), areNear(kShownRed, kShownGreen, kShownBlue, kShownWhite));

    grid.setSourceTransform("a", false, false, 450);
    EXPECT_THAT(this->quadrants({70, 0, 180, 240}), areNear(kShownGreen, kShownWhite, kShownRed, kShownBlue));
    EXPECT_THAT(Screenshot(grid).at(68, 120), IsNear(Qt::black));

    grid.setSourceTransform("a", true, false, 45);
    grid.setCellPadding(160, 120, 0, 0);
    EXPECT_THAT(this->quadrants({160, 120, 160, 120}), areNear(kShownGreen, kShownRed, kShownWhite, kShownBlue));

    grid.setCellPadding(0, 0, 0, 0);
    grid.setSourceCropRegion("a", 0.5, -1, 0.8f, 1);
    EXPECT_THAT(this->quadrants({80, 0, 160, 240}), areNear(kShownGreen, kShownGreen, kShownWhite, kShownWhite));
    EXPECT_THAT(Screenshot(grid).at(78, 120), IsNear(Qt::black));
    grid.setSourceCropRegion("a", 0, 0, 0, 0.5);
    EXPECT_THAT(this->quadrants(), areNear(kShownGreen, kShownRed, kShownWhite, kShownBlue));
}

TYPED_TEST(Compositor, GetsTheHeldFrameAgainWhenItHasLostItsOwnAndDropsAClearedOne)
{
    auto& grid = this->grid;
    const auto camera = this->start("a", kRedBgr);
    this->show();
    ASSERT_TRUE(this->rendersMore("a"));
    camera->setSilent(true);
    EXPECT_THAT(this->quadrants(), Each(IsNear(kShownRed)));

    moveInto(this->otherWindow, grid);
    EXPECT_THAT(this->quadrants(), Each(IsNear(kShownRed)));
    grid.setManager(nullptr);
    EXPECT_THAT(this->quadrants(), Each(IsNear(Qt::black)));
    grid.setManager(this->manager.get());
    EXPECT_THAT(this->quadrants(), Each(IsNear(kShownRed)));

    // Twice, if a frame was still under way when the camera fell silent.
    EXPECT_TRUE(eventually([&] {
        this->manager->clearSourceFrame("a");
        return Value(this->quadrants(), Each(IsNear(Qt::black)));
    }));
    camera->setSilent(false);
    EXPECT_TRUE(comesToShow(grid, {160, 120}, kShownRed));
}

TYPED_TEST(Compositor, DrawsAtItsOwnRateAndTellsTheManager)
{
    TestClock clock(TestClock::Running);
    this->start("a", kRedBgr, 60);
    this->grid.setRenderFps(500);
    EXPECT_EQ(this->grid.renderFps(), 120);
    this->grid.setRenderFps(10);
    this->show();
    EXPECT_TRUE(eventually([&] { return this->manager->droppedFrames("a") > 9 && this->manager->renderFps("a") > 0; }));

    this->grid.setRenderingActive(false);
    deliverPendingEvents();
    clock.advance(1001ms);
    const SignalLog frames(this->manager.get(), &MultiVideoStreamManager::sourceFrameAvailable);
    ASSERT_TRUE(frames.waitForCount(15));
    EXPECT_EQ(this->manager->renderFps("a"), 0);

    this->grid.setRenderingActive(true);
    EXPECT_TRUE(this->rendersMore("a"));
}

TYPED_TEST(Compositor, AndItsManagerMayBeDeletedInEitherOrderWhileFramesArrive)
{
    this->start("a", kRedBgr, 500);
    {
        TypeParam first;
        first.setManager(this->manager.get());
        showWindow(first, kSize);
        ASSERT_TRUE(this->rendersMore("a"));
    }
    this->show();
    ASSERT_TRUE(this->rendersMore("a"));
    this->manager.reset();
    EXPECT_EQ(this->grid.manager(), nullptr);
    EXPECT_THAT(this->quadrants(), Each(IsNear(Qt::black)));
}

using RhiCompositor = Compositor<D3D11VideoCompositorWidget>;

TEST_F(RhiCompositor, MovesAgainAfterHavingBeenUnavailable)
{
    start("a", kRedBgr);
    {
        const ScopedGraphicsFault fault("preview_device_lost");
        show();
        ASSERT_TRUE(eventually([&] { return parseJsonObject(grid.renderer_state_json())["state"] == "unavailable"; }));
    }
    EXPECT_EQ(manager->renderedFrames("a"), 0);

    moveInto(otherWindow, grid);
    EXPECT_TRUE(rendersMore("a"));
    EXPECT_THAT(grid.renderer_state_json().toStdString(),
                MatchesRegex(R"(\{"backend":"d3d11","reason":"","schema":1,"source_count":1,"state":"ready",)"
                             R"("submissions":[0-9]+,"uploads":[0-9]+\})"));
}

TEST_F(RhiCompositor, ComesBackWhenQtFindsAGraphicsInterfaceAfterAll)
{
    // An interface that no platform here offers: Qt has none to give, as where there are no graphics at all.
    grid.setApi(QRhiWidget::Api::Metal);
    start("a", kRedBgr);
    show();
    ASSERT_TRUE(eventually([&] { return parseJsonObject(grid.renderer_state_json())["state"] == "unavailable"; }));

    grid.setApi(kPreviewBackend.api);
    moveInto(otherWindow, grid);
    EXPECT_TRUE(rendersMore("a"));
    EXPECT_EQ(parseJsonObject(grid.renderer_state_json())["state"], "ready");
    EXPECT_THAT(quadrants(), Each(IsNear(kShownRed)));
}

using GlCompositor = Compositor<VideoCompositorWidget>;

TEST_F(GlCompositor, ReportsNoFrameWithoutAShader)
{
    const LogCapture log;
    const ScopedGraphicsFault fault("preview_shader_missing");
    start("a", kRedBgr);
    show();
    ASSERT_TRUE(eventually([&] { return manager->receivedFrames("a") > 0; }));
    EXPECT_THAT(quadrants(), Each(IsNear(Qt::black)));
    EXPECT_EQ(manager->renderedFrames("a"), 0);
    EXPECT_THAT(log.lines("WARNING Preview shader"), SizeIs(1));
}

} // namespace
} // namespace rerovo_vuz::test
