/*
 * Shows one stream in an OpenGL widget. The feed delivers frames to onFrameReceived(), the intake
 * keeps them, and paintGL() takes one out, gives its size to the view and has the renderer draw
 * it. New frames, the view and the crossfade ask for a repaint through updateFrame(), which merges
 * requests from any thread. Window changes go through a zero-delay timer instead. Both ways end in
 * refreshSurface(), which does nothing while rendering is off or the widget is empty.
 */
#include "preview/video_widget.h"

#include "base/logging.h"
#include "preview/gl/gl_surface.h"
#include "preview/gl/gl_view_renderer.h"
#include "preview/single_view.h"
#include "preview/stream_feed.h"
#include "preview/widget_thread.h"
#include "stream/video_stream.h"

#include <QEvent>

using namespace rerovo_vuz;
using std::chrono::milliseconds;

// The view and the crossfade must not call back while they are being built: updateFrame() asks the
// feed whether rendering is active, and the feed is built after both.
VideoWidget::VideoWidget(QWidget* parent)
    : QOpenGLWidget(parent)
    , m_view(std::make_unique<SingleView>(*this, [this] { updateFrame(); }))
    , m_intake(std::make_unique<FrameIntake>())
    , m_crossfade(std::make_unique<Crossfade>(milliseconds(kOrientationTransitionDurationMs),
                                              milliseconds(kOrientationTransitionRefreshMs), [this] { updateFrame(); }))
    , m_feed(std::make_unique<StreamFeed>(
          *this, [this](const VideoFrame& frame) { onFrameReceived(frame.data(), frame.width(), frame.height()); }))
    , m_surface(std::make_unique<GlSurface>(*this, [this] { cleanupGL(); }))
{
    m_surfaceRefreshTimer.setSingleShot(true);
    m_surfaceRefreshTimer.callOnTimeout(this, &VideoWidget::refreshSurface);
    // Without this Qt reports moves only while a button is held, and the view would miss plain
    // hovering.
    setMouseTracking(true);
}

// Members go in reverse order, so the renderer is gone before the crossfade that it refers to.
VideoWidget::~VideoWidget() = default;

void VideoWidget::setVideoStream(VideoStream* stream)
{
    // The call may wait in the event queue while the stream is destroyed. The QPointer is null by
    // then, and the feed is told that there is no stream.
    runOnThreadOf(this, [this, stream = QPointer(stream)] { m_feed->setStream(stream); });
}

void VideoWidget::onFrameReceived(const QByteArray& data, int width, int height)
{
    // A frame that the intake turns down causes no repaint.
    if (m_intake->put(data, width, height))
        updateFrame();
}

// Forgets frames, measured rate and faces. The stream, the geometry and the chroma settings stay.
void VideoWidget::clear()
{
    m_crossfade->stop();
    m_intake->clear();
    m_renderRate.reset();
    FaceState& faces = m_view->editFaces();
    faces.clearBoxes();
    faces.clearDetectorState();
}

void VideoWidget::refreshSurface()
{
    // The class calls update() nowhere else, so this test holds back all its own repaints. Those
    // that Qt starts itself still reach paintGL().
    if (renderingActive() && !size().isEmpty())
        update();
}

void VideoWidget::setRenderingActive(bool active)
{
    runOnThreadOf(this, [this, active] {
        // Compared inside the call, on the widget's thread, because the state may change while the
        // call is queued.
        if (active == renderingActive())
            return;
        // Before the refresh, which reads this state: switching on asks for a repaint, switching
        // off asks for none.
        m_feed->setActive(active);
        refreshSurface();
    });
}

bool VideoWidget::event(QEvent* event)
{
    // The base class goes first, so that it has dealt with the change before a repaint is
    // scheduled.
    const bool handled = QOpenGLWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ShowToParent:
    case QEvent::ParentChange:
    case QEvent::Polish:
    case QEvent::WinIdChange:
        // A new parent can bring a new window and context. The repaint restores the picture even
        // if the stream sends nothing more.
        scheduleSurfaceRefresh();
        break;
    default:
        break;
    }
    return handled;
}

void VideoWidget::showEvent(QShowEvent* event)
{
    QOpenGLWidget::showEvent(event);
    // event() schedules a refresh for the same Show. Starting the timer again only restarts it, so
    // one repaint comes of both.
    scheduleSurfaceRefresh();
}

void VideoWidget::initializeGL()
{
    if (!m_surface->adoptContext())
        return;
    // The renderer is built on the crossfade by reference, and must not outlive it.
    m_renderer = std::make_unique<GlViewRenderer>(*m_crossfade);
    if (!m_renderer->create())
        m_renderer.reset();
}

void VideoWidget::resizeGL(int w, int h)
{
    logThrottled("video_widget.resize", 2000, LogLevel::Debug,
                 "Video widget resized: viewport=%dx%d dpr=%.2f video=%dx%d", w, h, devicePixelRatio(), getWidth(),
                 getHeight());
    scheduleSurfaceRefresh();
}

void VideoWidget::paintGL()
{
    if (!m_surface->beginFrame() || !m_renderer)
        return;
    const std::optional<FrameIntake::Frame> frame = m_intake->take();
    if (!frame)
        return;
    // Before drawing, because the renderer is handed the view and needs the geometry of this very
    // frame.
    m_view->setFrameSize(frame->size);
    m_renderer->draw(*frame, *m_view, devicePixelRatio());
    // Repaints for a crossfade, a resize or a setting show the old frame again. If 60 passes show
    // 30 new frames, 30 are counted.
    if (frame->isNew)
        m_renderRate.countFrame();
}

void VideoWidget::updateFrame()
{
    // The order matters. Were the flag set first, an inactive widget would return with it still
    // set, and no later request would get through.
    if (!renderingActive() || m_updatePending.exchange(true))
        return;
    runOnThreadOf(this, [this] {
        // Cleared before the refresh, so a request that comes from now on is posted anew and not
        // lost.
        m_updatePending = false;
        refreshSurface();
    });
}

void VideoWidget::scheduleSurfaceRefresh()
{
    m_surfaceRefreshTimer.start(0);
}

void VideoWidget::cleanupGL()
{
    // If the widget gets another context, initializeGL() builds a new renderer.
    m_renderer.reset();
}

// The rest only forwards, and is the same in both single views.

bool VideoWidget::renderingActive() const
{
    return m_feed->isActive();
}

double VideoWidget::renderFps() const
{
    return m_renderRate.rate();
}

int VideoWidget::getWidth() const
{
    return m_view->frameSize().width();
}

int VideoWidget::getHeight() const
{
    return m_view->frameSize().height();
}

void VideoWidget::setFlipHorizontal(bool flip)
{
    m_view->editGeometry().transform.flipHorizontal = flip;
    emit flipHorizontalChanged(flip);
}

bool VideoWidget::flipHorizontal() const
{
    return m_view->geometry().transform.flipHorizontal;
}

void VideoWidget::setFlipVertical(bool flip)
{
    m_view->editGeometry().transform.flipVertical = flip;
    emit flipVerticalChanged(flip);
}

bool VideoWidget::flipVertical() const
{
    return m_view->geometry().transform.flipVertical;
}

void VideoWidget::setRotation(int degrees)
{
    // Stored normalized, so rotation() may return another number than the one passed in.
    m_view->editGeometry().transform.rotation = normalizeDegrees(degrees);
    emit rotationChanged(degrees);
}

int VideoWidget::rotation() const
{
    return m_view->geometry().transform.rotation;
}

void VideoWidget::setCropRegion(float x, float y, float w, float h)
{
    // A crop that is not a number is refused, and the picture stays as it was.
    if (const std::optional<QRectF> crop = finiteCrop(x, y, w, h))
        m_view->editGeometry().cropRegion = crop;
}

void VideoWidget::resetCropRegion()
{
    m_view->editGeometry().cropRegion.reset();
}

void VideoWidget::setChromaPreviewEnabled(bool enabled)
{
    m_view->editChroma().enabled = enabled;
}

void VideoWidget::setChromaPreviewColor(int red, int green, int blue)
{
    m_view->editChroma().setColor(red, green, blue);
}

void VideoWidget::setChromaPreviewParams(float similarity, float smoothness, float spill)
{
    m_view->editChroma().setParams(similarity, smoothness, spill);
}

bool VideoWidget::setChromaPreviewBackground(const QString& path)
{
    return m_view->setChromaPreviewBackground(path);
}

void VideoWidget::setChromaPreviewBackgroundEnabled(bool enabled)
{
    m_view->editChroma().backgroundEnabled = enabled;
}

void VideoWidget::clearChromaPreviewBackground()
{
    m_view->editChroma().clearBackground();
}

void VideoWidget::setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_view->setOverlayTransform(flipHorizontal, flipVertical, rotationDegrees);
}

void VideoWidget::setFaceDetect(bool enable)
{
    m_view->editFaces().setFaceDetect(enable);
}

void VideoWidget::setFaceTracking(bool enable)
{
    m_view->editFaces().setFaceTracking(enable);
}

void VideoWidget::setLightLinkageFaceSelectionEnabled(bool enable)
{
    m_view->editFaces().setLightLinkageFaceSelectionEnabled(enable);
}

void VideoWidget::setLightLinkageSelectionColor(const QColor& color)
{
    m_view->setLightLinkageSelectionColor(color);
}

void VideoWidget::setLightLinkageCvDebugOverlay(const QByteArray& analysisJson)
{
    // Parsed once on arrival, so the face state holds the result and not the JSON.
    m_view->editFaces().setDebugOverlay(LightLinkageCvDebugOverlay::parse(analysisJson));
}

void VideoWidget::clearLightLinkageCvDebugOverlay()
{
    m_view->clearLightLinkageCvDebugOverlay();
}

void VideoWidget::onFaceDetectToggled(bool enable)
{
    setFaceDetect(enable);
}

void VideoWidget::onFaceTrackingToggled(bool enable)
{
    setFaceTracking(enable);
}

void VideoWidget::onFaceDetectStateChanged(const QList<QRect>& detectedFaceBboxes, const QByteArray& faceData)
{
    m_view->editFaces().onFaceDetectStateChanged(detectedFaceBboxes, faceData);
}

void VideoWidget::onFaceDetectSelectionStateChanged(const QList<QRect>& detectedFaceBboxes, int selectedFaceIndex,
                                                    const QByteArray& faceData)
{
    m_view->editFaces().onFaceDetectSelectionStateChanged(detectedFaceBboxes, selectedFaceIndex, faceData);
}

void VideoWidget::onFaceTrackingStateChanged(const QList<QRect>& detectedFaceBboxes, const QRect& trackedFaceBbox)
{
    m_view->editFaces().onFaceTrackingStateChanged(detectedFaceBboxes, trackedFaceBbox);
}

void VideoWidget::mousePressEvent(QMouseEvent* event)
{
    // Empty when the press chose no face, and then nothing is emitted.
    if (const auto hit = m_view->mousePressed(*event)) {
        emit selectedFaceTargetChanged(hit->index, hit->rawBox);
        emit selectedFaceIndexChanged(hit->index);
    }
    // Qt's default handler ignores the press, so it travels on to the parent widget, face or no
    // face.
    QOpenGLWidget::mousePressEvent(event);
}

void VideoWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_view->mouseMoved(*event);
    QOpenGLWidget::mouseMoveEvent(event);
}
