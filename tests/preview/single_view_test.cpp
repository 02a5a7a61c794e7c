/*
 * Drives two video widgets through the same typed tests, then gives each some tests of its own.
 * Frames reach a view either handed over directly in NV12 layout or pulled from a stream fed by a
 * simulated camera, and the result is judged by grabbing the widget and comparing a few pixels
 * within a tolerance of two. The typed tests share a fixture that holds the view and a second
 * window to move it into. Tests that measure a rate or a fade take control of the clock first, and
 * tests with a stream wait for frames before they look.
 */
#include "base/qt_json.h"
#include "preview/d3d11_video_widget.h"
#include "preview/screen.h"
#include "preview/video_widget.h"
#include "stream/video_stream.h"
#include "support/signal_log.h"
#include "support/simulated_cameras.h"
#include "support/test_clock.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <thread>

namespace rerovo_vuz::test {
namespace {

using namespace testing;

// Frame and widget share this size by default, so a frame pixel falls on the logical pixel with
// the same coordinates.
constexpr QSize kSize(640, 360);
const QColor kSelectionBlue(20, 123, 209);

void click(QWidget& widget, QPointF position)
{
    // Only a press is sent, without a release. sendEvent() delivers it before returning, so
    // signals the press emits directly are already logged when click() ends.
    QMouseEvent press(QEvent::MouseButtonPress, position, position, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(&widget, &press);
}

cv::Mat plainPicture(const QColor& color)
{
    // OpenCV keeps three-channel pictures in the order blue, green, red, hence the reversed
    // arguments.
    return {16, 16, CV_8UC3, cv::Scalar(color.blue(), color.green(), color.red())};
}

std::unique_ptr<VideoStream> startedStream(const simulation::SimulatedCamera& camera)
{
    auto stream = std::make_unique<VideoStream>();
    stream->setCameraId(camera.id());
    // ASSERT_TRUE would not compile here, as it returns without a value; a failed start is
    // reported and the test goes on.
    EXPECT_TRUE(stream->startStream());
    return stream;
}

QJsonObject stateOf(const D3D11VideoWidget& view)
{
    return parseJsonObject(view.renderer_state_json());
}

template <class Widget>
class SingleView : public Test {
protected:
    void show(const std::array<Yuv, 4>& colors, QSize frameSize = kSize, QSize widgetSize = kSize)
    {
        showWindow(view, widgetSize);
        showFrame(view, quadrantFrame(frameSize, colors), frameSize);
    }
    // Each call grabs the widget anew, which also makes it draw.
    std::array<QColor, 4> quadrants() { return Screenshot(view).quadrants(view.rect()); }

    // Declared before the view so that it is destroyed after it. moveInto() makes this window the
    // view's parent, and a parent destroyed first would try to delete a member of the fixture.
    QWidget otherWindow;
    Widget view;
};

using SingleViews = Types<D3D11VideoWidget, VideoWidget>;
// Every TYPED_TEST runs once per listed type, so both widgets need the same methods and signals
// wherever TypeParam or the view is used.
TYPED_TEST_SUITE(SingleView, SingleViews);

TYPED_TEST(SingleView, ShowsAFrameUprightAndTurnsMirrorsAndCropsIt)
{
    // The fixture is a base class that depends on the type parameter, so its members are found
    // only through `this`.
    auto& view = this->view;
    // Rows of 854 bytes are not aligned to four.
    this->show({kRed, kGreen, kBlue, kWhite}, {854, 480});
    EXPECT_THAT(this->quadrants(), areNear({254, 0, 0}, Qt::green, Qt::blue, Qt::white));
    EXPECT_EQ(QSize(view.getWidth(), view.getHeight()), QSize(854, 480));

    // One byte short of the 345,600 that 640 by 360 needs (a Y byte per pixel and half as many
    // again for U and V). The coloured quadrants must stay, so the black frame has to be ignored.
    view.onFrameReceived(plainFrame(kSize, kBlack).chopped(1), 640, 360);
    view.setRotation(90);
    // A positive angle turns the picture counterclockwise: green moves from the top right to the
    // top left.
    EXPECT_THAT(this->quadrants(), areNear(Qt::green, Qt::white, Qt::red, Qt::blue));

    SignalLog rotations(&view, &TypeParam::rotationChanged);
    view.setRotation(-90);
    // The getter gives the angle brought into the range from 0, while the signal carries the -90
    // that was passed in.
    EXPECT_EQ(view.rotation(), 270);
    EXPECT_THAT(rotations.all(), ElementsAre(FieldsAre(-90)));
    EXPECT_THAT(this->quadrants(), areNear(Qt::blue, Qt::red, Qt::white, Qt::green));

    // An angle that is no quarter turn is drawn as no turn at all: the mirrored order below starts
    // from the upright picture, not from the one turned by -90.
    view.setRotation(45);
    view.setFlipHorizontal(true);
    EXPECT_THAT(this->quadrants(), areNear(Qt::green, Qt::red, Qt::white, Qt::blue));
    view.setFlipHorizontal(false);
    view.setFlipVertical(true);
    EXPECT_THAT(this->quadrants(), areNear(Qt::blue, Qt::white, Qt::red, Qt::green));

    this->show({kRed, kGreen, kRed, kGreen});
    // The left half is 320 by 360 and keeps its proportions, so it fills x from 160 to 480 with
    // black on both sides. The samples lie just outside and just inside these edges.
    view.setCropRegion(0, 0, 0.5, 1);
    const Screenshot cropped(view);
    EXPECT_THAT((std::array{cropped.at(158, 90), cropped.at(162, 90), cropped.at(476, 90), cropped.at(482, 90)}),
                areNear(Qt::black, Qt::red, Qt::red, Qt::black));

    view.clear();
    EXPECT_THAT(this->quadrants(), Each(IsNear(Qt::black)));
}

TYPED_TEST(SingleView, KeysAColourOutAndKeepsItsBackgroundInAnotherWindow)
{
    auto& view = this->view;
    this->show({kGreen, kRed, kGreen, kBlue});
    view.setChromaPreviewEnabled(true);
    const auto checkerboard = [&](int x, int y) {
        const Screenshot shot(view);
        // Squares measure 16 device pixels, so the step shrinks with the pixel ratio: 8 logical
        // pixels at a ratio of 2. One step always lands on the other grey.
        const int square = qRound(16 / view.devicePixelRatio());
        return std::array{shot.at(x, y), shot.at(x + square, y)};
    };
    // Unordered, because which of the two greys comes first depends on where the point falls in
    // the pattern.
    const auto greys = UnorderedElementsAre(IsNear(QColor(128, 128, 128)), IsNear(QColor(191, 191, 191)));
    EXPECT_THAT(checkerboard(100, 100), greys);
    EXPECT_THAT(this->quadrants()[1], IsNear(Qt::red));

    const QTemporaryDir folder;
    QImage background(9, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 9; ++x)
            background.setPixelColor(x, y, y < 4 ? Qt::yellow : Qt::magenta);
    }
    ASSERT_TRUE(background.save(folder.filePath("background.png")));
    EXPECT_TRUE(view.setChromaPreviewBackground(folder.filePath("background.png")));
    // A failed load is reported by the return value alone. The good picture is loaded again last,
    // as the later colours are expected from it.
    EXPECT_FALSE(view.setChromaPreviewBackground(folder.filePath("missing.png")));
    EXPECT_TRUE(view.setChromaPreviewBackground(":/qt-project.org/qmessagebox/images/qtlogo-64.png"));
    EXPECT_TRUE(view.setChromaPreviewBackground(folder.filePath("background.png")));
    // Loading a background does not switch it on; the checkerboard stays until the next call
    // enables it.
    EXPECT_THAT(checkerboard(100, 100), greys);

    view.setChromaPreviewBackgroundEnabled(true);
    EXPECT_THAT(this->quadrants(), areNear(Qt::yellow, Qt::red, Qt::magenta, Qt::blue));
    // The move costs the view its graphics resources, so it has to build the background again
    // without being given the file a second time.
    moveInto(this->otherWindow, view);
    EXPECT_THAT(this->quadrants(), areNear(Qt::yellow, Qt::red, Qt::magenta, Qt::blue));

    // 300 is beyond the range of a channel and acts as full blue: the blue quadrant now shows the
    // background's magenta half, and green is visible again.
    view.setChromaPreviewColor(0, 0, 300);
    EXPECT_THAT(this->quadrants(), areNear(Qt::green, Qt::red, Qt::green, Qt::magenta));
}

TYPED_TEST(SingleView, TakesTheKeyColourOutOfWhatRemains)
{
    // (100, 160, 90) lies 0.405 from the default key: past the ramp for alpha, but less than halfway up that for spill.
    this->show({Yuv{131, 106, 107}, kRed, kRed, kRed});
    this->view.setChromaPreviewEnabled(true);
    this->view.setChromaPreviewParams(0, 0.1f, 0.9f);
    // The colour is pulled towards grey, keeping 0.6 of its spread: green led red by 60 and blue
    // by 70, and now leads them by 36 and 42.
    EXPECT_THAT(this->quadrants()[0], IsNear(QColor(119, 155, 113)));
}

TYPED_TEST(SingleView, SelectsTheFaceThatIsDrawnUnderTheMouse)
{
    auto& view = this->view;
    this->show({kBlack, kBlack, kBlack, kBlack}, kSize, {400, 400});
    // Across, the scale is 400/640 = 0.625, and down it is 400/360 = 1.11. The boxes are therefore
    // drawn as squares of 100 pixels at (0, 0) and (200, 200), and the points below are chosen
    // from that.
    const QList<QRect> boxes{{0, 0, 160, 90}, {320, 180, 160, 90}};
    view.setFaceDetect(true);
    view.onFaceDetectStateChanged(boxes, {});
    EXPECT_THAT(Screenshot(view).at(200, 250), IsNear(QColor(179, 179, 179)));

    SignalLog targets(&view, &TypeParam::selectedFaceTargetChanged);
    std::vector<std::pair<int, std::size_t>> indices;
    // Stores how many target signals had come by then. Counts of 1 and 2 prove that the target is
    // announced before its index.
    QObject::connect(&view, &TypeParam::selectedFaceIndexChanged,
                     [&](int index) { indices.emplace_back(index, targets.count()); });
    // The first click falls between the boxes and selects nothing. The third hits the second face
    // but changes nothing yet, as the single logged target shows.
    click(view, {150, 150});
    click(view, {50, 50});
    click(view, {250, 250});
    EXPECT_THAT(targets.all(), ElementsAre(FieldsAre(0, boxes[0])));
    EXPECT_THAT(Screenshot(view).at(100, 50), IsNear(Qt::green));

    view.setLightLinkageFaceSelectionEnabled(true);
    // The same click as before now selects the second face, since the light linkage selection is
    // on.
    click(view, {250, 250});
    EXPECT_THAT(indices, ElementsAre(Pair(0, 1), Pair(1, 2)));
    const Screenshot shot(view);
    const QColor border = shot.at(201, 250), badge = shot.at(300, 186), checkMark = shot.at(297, 205);
    EXPECT_THAT((std::array{border, badge, checkMark, shot.at(100, 50)}),
                areNear(kSelectionBlue, kSelectionBlue, Qt::white, {128, 128, 128}));
}

TYPED_TEST(SingleView, DrawsTheDebugOverlayOfItsOwnProviderOnly)
{
    auto& view = this->view;
    this->show({kBlack, kBlack, kBlack, kBlack});
    // The second landmark has a single coordinate; the marks around it must be drawn all the same.
    const QByteArray analysis = R"({"provider": "bytedance", "debug_overlay": {"coordinate_space": "display",
        "selected_face_index": 1, "face106_landmarks": [[500.5, 300.5], [7]], "cheek_regions": {
        "left_polygon": [[20, 20], [120, 20], [120, 120], [20, 120]], "right_ellipse": [200, 20, 300, 120]}}})";
    const auto marks = [&] {
        const Screenshot shot(view);
        // The middles of the polygon and of the ellipse, then a point in the corner of the
        // ellipse's bounding box, and the landmark. The corner stays black because it is 65 pixels
        // from the centre, and the radius is 50.
        return std::array{shot.at(70, 70), shot.at(250, 70), shot.at(204, 24), shot.at(500, 300)};
    };

    view.setLightLinkageCvDebugOverlay(analysis);
    EXPECT_THAT(marks(), areNear({46, 36, 7}, {0, 33, 32}, Qt::black, {34, 218, 195}));
    view.setLightLinkageCvDebugOverlay(QByteArray(analysis).replace("bytedance", "other"));
    EXPECT_THAT(marks(), Each(IsNear(Qt::black)));

    view.setLightLinkageCvDebugOverlay(analysis);
    // The analysis names face 1 as selected and this call selects face 0, so the marks must go.
    view.onFaceDetectSelectionStateChanged({{600, 0, 9, 9}}, 0, {});
    EXPECT_THAT(marks(), Each(IsNear(Qt::black))) << "it belongs to another face";
}

TYPED_TEST(SingleView, FollowsAStreamUnlessRenderingIsOff)
{
    auto& view = this->view;
    SimulatedCameras cameras;
    const auto camera = cameras.add({{}}, plainPicture(Qt::red));
    const auto stream = startedStream(*camera);
    TestClock clock(TestClock::Running);
    showWindow(view, {160, 120});
    // Attaches the stream from another thread. Joining at once means the call has finished before
    // the test goes on.
    std::jthread([&] { view.setVideoStream(stream.get()); }).join();

    // No screenshots until here: they would draw for a widget that never asks to be repainted.
    ASSERT_TRUE(eventually([&] { return view.renderFps() > 0; }));
    EXPECT_THAT(this->quadrants(), Each(IsNear(Qt::red)));

    view.setRenderingActive(false);
    camera->show(plainPicture(Qt::blue));
    const quint64 consumer = stream->registerFrameConsumer();
    // A consumer of its own shows when blue has reached the stream, by the first Y byte, 41.
    // Without this wait the view might stay red merely because no blue frame had come.
    ASSERT_TRUE(eventually([&] { return stream->takeLatestFrame(consumer).data().startsWith(char{kBlue.y}); }));
    camera->setSilent(true);
    deliverPendingEvents();
    EXPECT_THAT(this->quadrants(), Each(IsNear(Qt::red)));
    clock.advance(1001ms);
    EXPECT_EQ(view.renderFps(), 0);

    view.setRenderingActive(true);
    // The camera is still silent, so the view must fetch the stream's latest frame itself instead
    // of waiting for a new one.
    EXPECT_TRUE(comesToShow(view, {80, 60}, Qt::blue));
}

TYPED_TEST(SingleView, AndItsStreamMayBeDeletedInEitherOrderWhileFramesArrive)
{
    SimulatedCameras cameras;
    const auto camera = cameras.add({{"NV12", 64, 48, 1000}});
    auto stream = startedStream(*camera);
    for (int round = 0; round < 50; ++round) {
        // A new log per round, so that the wait counts frames that came in this round. The view is
        // declared later and so destroyed first, while the stream keeps running.
        const SignalLog frames(stream.get(), &VideoStream::finalFrameAvailable);
        const auto view = std::make_unique<TypeParam>();
        view->setVideoStream(stream.get());
        ASSERT_TRUE(frames.waitForCount(2));
    }

    showWindow(this->view, {64, 48});
    this->view.setVideoStream(stream.get());
    ASSERT_TRUE(eventually([&] { return this->view.getWidth() == 64; }));
    // The other order: the stream goes while the view is attached. The last picture must remain,
    // and detaching afterwards must still work.
    stream.reset();
    deliverPendingEvents();
    EXPECT_THAT(this->quadrants(), Contains(Not(IsNear(Qt::black))));
    this->view.setVideoStream(nullptr);
}

TEST(VideoWidget, WaitsForItsFifthFrameAndCrossfadesWhenTheFrameTurns)
{
    TestClock clock(TestClock::Frozen);
    VideoWidget view;
    showWindow(view, {64, 48});
    const auto shownAfter = [&](QSize size, Yuv color) {
        view.onFrameReceived(plainFrame(size, color), size.width(), size.height());
        return Screenshot(view).at(32, 24);
    };

    for (int count = 0; count < 4; ++count)
        EXPECT_THAT(shownAfter({640, 480}, kRed), IsNear(Qt::black));
    EXPECT_THAT(shownAfter({640, 480}, kRed), IsNear(Qt::red));

    // From landscape to portrait a fade begins. The clock stands still, so its first picture is
    // entirely the old one.
    EXPECT_THAT(shownAfter({480, 640}, kBlue), IsNear(Qt::red));
    clock.advance(22ms);
    // Blue has reached 27/255, about 0.11, after 22 ms and is complete by 110 ms. A steady fade
    // would be at 0.2 or more here, so it starts slowly.
    EXPECT_THAT(shownAfter({480, 640}, kBlue), IsNear(QColor(228, 0, 27)));
    clock.advance(88ms);
    EXPECT_THAT(shownAfter({480, 640}, kBlue), IsNear(Qt::blue));

    EXPECT_THAT(shownAfter({640, 480}, kRed), IsNear(Qt::blue));
    // Another size in the same orientation appears at once, even in the middle of the fade that
    // the red frame has just begun.
    EXPECT_THAT(shownAfter({1280, 720}, kWhite), IsNear(Qt::white));
}

TEST(D3D11VideoWidget, ReportsItsStateAndRate)
{
    TestClock clock(TestClock::Frozen);
    D3D11VideoWidget view;
    EXPECT_EQ(view.renderer_state_json(),
              R"({"backend":"d3d11","frame_sequence":"0","height":1080,"reason":"","render_fps":0,"schema":1,)"
              R"("state":"pending","stream_generation":"0","submissions":0,"uploads":0,"width":1920})");
    EXPECT_EQ(D3D11VideoWidget::preview_renderer_contract_json(),
              R"({"schema":1,"windows_preview_renderer_schema":1,"qt_version":"6.9.2","backend":"d3d11",)"
              R"("pixel_format":"NV12","media_source":"final_frame"})");

    const SignalLog states(&view, &D3D11VideoWidget::renderer_state_changed);
    const QByteArray frame = plainFrame({64, 48}, kRed);
    view.onFrameReceived(frame, 64, 48);
    // An odd width is refused: the state below still reports 64.
    view.onFrameReceived(frame, 63, 48);
    showWindow(view, {64, 48});
    ASSERT_TRUE(states.waitForCount(1));
    EXPECT_THAT(std::get<0>(states.last()).toStdString(),
                AllOf(HasSubstr(R"("height":48,"reason":"")"), HasSubstr(R"("ready")"), HasSubstr(R"("width":64)")));

    for (int count = 0; count < 50; ++count) {
        clock.advance(40ms);
        view.onFrameReceived(frame, 64, 48);
        // Each frame is drawn twice, yet the rate is one frame per 40 ms, or 25. Repeated draws of
        // a frame must not count.
        view.grabFramebuffer();
        view.grabFramebuffer();
    }
    EXPECT_EQ(view.renderFps(), 25);
    EXPECT_EQ(states.count(), 1);
}

TEST(D3D11VideoWidget, SharesAStreamsUploadsWithinAWindowButNotItsOwnFrames)
{
    SimulatedCameras cameras;
    const auto camera = cameras.add({{}}, plainPicture(Qt::red));
    const auto stream = startedStream(*camera);
    const SignalLog frames(stream.get(), &VideoStream::finalFrameAvailable);
    ASSERT_TRUE(frames.waitForCount(5));
    camera->setSilent(true);

    QWidget window;
    D3D11VideoWidget first(&window), second(&window);
    second.move(100, 0);
    showWindow(window, {200, 100});
    const auto uploads = [&] { return stateOf(first)["uploads"].toInt() + stateOf(second)["uploads"].toInt(); };
    // The number is a string in the JSON, and toInt() on a string value would give 0.
    const auto takenFrames = [&] { return stateOf(first)["frame_sequence"].toString().toInt(); };
    first.setVideoStream(stream.get());
    second.setVideoStream(stream.get());
    const int counterBeforeFrames = takenFrames();
    // Both views draw in turn. If each uploaded every frame for itself, the sum would exceed the
    // number of frames taken.
    for (D3D11VideoWidget* view : {&first, &second, &first, &second}) {
        view->refreshSurface();
        ASSERT_TRUE(comesToShow(*view, {9, 9}, Qt::red));
    }
    // A frame that was under way when the camera fell silent may have followed.
    EXPECT_THAT(uploads(), AllOf(Ge(1), Le(takenFrames() - counterBeforeFrames)));

    // Numbered by the widget, a frame handed over directly may get the number of the stream's last one.
    const quint64 sequence = stream->takeLatestFrame(stream->registerFrameConsumer()).sequence();
    const QByteArray blue = plainFrame({320, 240}, kBlue);
    // Goes on until the widget's own count has caught up with the stream's number. The second view
    // must stay red even if both frames carry the same number.
    do
        first.onFrameReceived(blue, 320, 240);
    while (static_cast<quint64>(takenFrames()) < sequence);
    EXPECT_THAT(Screenshot(first).at(9, 9), IsNear(Qt::blue));
    EXPECT_THAT(Screenshot(second).at(9, 9), IsNear(Qt::red));
}

TEST(D3D11VideoWidget, MayBeClearedByASlotWhileItsFrameIsBeingUploaded)
{
    D3D11VideoWidget view;
    // Sender and receiver live in the same thread, so clear() runs inside the emission, in the
    // middle of drawing. The frame being drawn must still come out.
    QObject::connect(&view, &D3D11VideoWidget::renderer_state_changed, &view, &D3D11VideoWidget::clear);
    view.onFrameReceived(plainFrame(kSize, kRed), 640, 360);
    view.resize(64, 48);
    EXPECT_THAT(view.grabFramebuffer().pixelColor(9, 9), IsNear(Qt::red));
}

} // namespace
} // namespace rerovo_vuz::test
