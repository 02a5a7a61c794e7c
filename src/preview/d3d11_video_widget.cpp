#include "preview/d3d11_video_widget.h"

#include "base/json_text.h"
#include "base/qt_json.h"
#include "frames/nv12.h"
#include "preview/rhi/face_overlay.h"
#include "preview/rhi/rhi_surface.h"
#include "preview/single_view.h"
#include "preview/stream_feed.h"
#include "preview/widget_thread.h"
#include "stream/video_stream.h"

#include <utility>

using namespace rerovo_vuz;

D3D11VideoWidget::D3D11VideoWidget(QWidget* parent)
    : m_view(std::make_unique<SingleView>(*this, [this] { updateFrame(); }))
    , m_surface(std::make_unique<RhiSurface>(*this, PreviewKind::SingleView, [this] { onDisplayStateChanged(); }))
    , m_feed(std::make_unique<StreamFeed>(*this, [this](const VideoFrame& frame) { onStreamFrame(frame); }))
    , m_overlay(std::make_unique<PreviewFaceOverlay>(this, [this](QPainter& painter) { paint_overlay(painter); }))
{
    // Only now: a window settles on its graphics interface as soon as it gains such a child.
    if (parent)
        setParent(parent);
    setMouseTracking(true);
}

D3D11VideoWidget::~D3D11VideoWidget() = default;

void D3D11VideoWidget::setVideoStream(VideoStream* stream)
{
    runOnThreadOf(this, [this, stream = QPointer(stream)] {
        if (stream != m_feed->stream())
            clear();
        m_feed->setStream(stream);
    });
}

void D3D11VideoWidget::onFrameReceived(const QByteArray& data, int width, int height)
{
    runOnThreadOf(this, [this, data, size = QSize(width, height)] { holdFrame(data, size, 0); });
}

void D3D11VideoWidget::clear()
{
    m_frameData.clear();
    ++m_frameCounter;
    resetRenderRate();
    FaceState& faces = m_view->editFaces();
    faces.clearBoxes();
    faces.clearTrackedFace();
}

void D3D11VideoWidget::refreshSurface()
{
    updateFrame();
}

void D3D11VideoWidget::setRenderingActive(bool active)
{
    runOnThreadOf(this, [this, active] {
        m_feed->setActive(active);
        m_surface->setRenderingActive(active);
        if (active)
            updateFrame();
        else
            resetRenderRate();
    });
}

QString D3D11VideoWidget::renderer_state_json() const
{
    QJsonObject state = m_surface->stateDocument();
    state["frame_sequence"] = QString::number(m_frameCounter);
    state["stream_generation"] = QString::number(m_streamGeneration);
    state["render_fps"] = renderFps();
    state["width"] = getWidth();
    state["height"] = getHeight();
    return compactJson(state);
}

QString D3D11VideoWidget::preview_renderer_contract_json()
{
    // Hosts compare this text, so it is the same on every platform and with every Qt.
    return QString::fromStdString(JsonObjectText()
                                      .add("schema", 1)
                                      .add("windows_preview_renderer_schema", 1)
                                      .add("qt_version", "6.9.2")
                                      .add("backend", "d3d11")
                                      .add("pixel_format", "NV12")
                                      .add("media_source", "final_frame")
                                      .text());
}

bool D3D11VideoWidget::event(QEvent* event)
{
    const bool handled = QRhiWidget::event(event);
    m_surface->observe(*event);
    return handled;
}

void D3D11VideoWidget::resizeEvent(QResizeEvent* event)
{
    QRhiWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    if (!m_surface->isUnavailable())
        m_overlay->raise();
}

void D3D11VideoWidget::initialize(QRhiCommandBuffer* cb)
{
    m_surface->initialize(rhi(), renderTarget(), cb);
}

void D3D11VideoWidget::render(QRhiCommandBuffer* cb)
{
    std::vector<PreviewSourceDescriptor> sources;
    if (!m_frameData.isEmpty())
        sources.push_back(describeFrame());
    m_surface->render(cb, renderTarget(), sources, [&] {
        if (!sources.empty() && std::exchange(m_lastCountedFrame, m_frameCounter) != m_frameCounter)
            m_renderRate.countFrame();
    });
}

void D3D11VideoWidget::releaseResources()
{
    m_surface->releaseResources();
}

void D3D11VideoWidget::onStreamFrame(const VideoFrame& frame)
{
    m_streamGeneration = frame.generation();
    holdFrame(frame.data(), {frame.width(), frame.height()}, frame.sequence());
}

void D3D11VideoWidget::holdFrame(const QByteArray& data, QSize size, quint64 streamSequence)
{
    if (!holdsNv12Frame(data.size(), size.width(), size.height()))
        return;
    m_frameData = data;
    m_streamSequence = streamSequence;
    ++m_frameCounter;
    m_view->setFrameSize(size);
    updateFrame();
}

PreviewSourceDescriptor D3D11VideoWidget::describeFrame() const
{
    // The key says whose numbering the sequence follows. Only a stream's frames can be shared with other widgets.
    const bool fromStream = m_streamSequence != 0 && m_feed->stream();
    const void* owner = fromStream ? static_cast<const void*>(m_feed->stream()) : this;
    return {
        .sourceKey = QString("stream:%1:%2").arg(reinterpret_cast<quintptr>(owner)).arg(m_streamGeneration),
        .nv12 = m_frameData,
        .size = m_view->frameSize(),
        .sequence = fromStream ? m_streamSequence : m_frameCounter,
        .targetRect = rect(),
        .uniformWords = m_view->uniformWords(m_view->frameSize(), 1),
        .backgroundImage = m_view->chroma().visibleBackground(),
    };
}

void D3D11VideoWidget::updateFrame()
{
    if (!renderingActive() || m_surface->isUnavailable() || !isVisible() || size().isEmpty())
        return;
    update();
    m_overlay->update();
}

void D3D11VideoWidget::resetRenderRate()
{
    m_renderRate.reset();
    m_lastCountedFrame = 0;
}

void D3D11VideoWidget::onDisplayStateChanged()
{
    if (m_surface->isUnavailable())
        resetRenderRate();
    m_overlay->update();
    emit renderer_state_changed(renderer_state_json());
}

void D3D11VideoWidget::paint_overlay(QPainter& painter)
{
    if (m_surface->isUnavailable())
        paintGraphicsUnavailable(painter, rect());
    else if (!m_frameData.isEmpty())
        paintOverlayScene(painter, m_view->overlayScene(), devicePixelRatio());
}

// The rest only forwards, and is the same in both single views.

bool D3D11VideoWidget::renderingActive() const
{
    return m_feed->isActive();
}

double D3D11VideoWidget::renderFps() const
{
    return m_renderRate.rate();
}

int D3D11VideoWidget::getWidth() const
{
    return m_view->frameSize().width();
}

int D3D11VideoWidget::getHeight() const
{
    return m_view->frameSize().height();
}

void D3D11VideoWidget::setFlipHorizontal(bool flip)
{
    m_view->editGeometry().transform.flipHorizontal = flip;
    emit flipHorizontalChanged(flip);
}

bool D3D11VideoWidget::flipHorizontal() const
{
    return m_view->geometry().transform.flipHorizontal;
}

void D3D11VideoWidget::setFlipVertical(bool flip)
{
    m_view->editGeometry().transform.flipVertical = flip;
    emit flipVerticalChanged(flip);
}

bool D3D11VideoWidget::flipVertical() const
{
    return m_view->geometry().transform.flipVertical;
}

void D3D11VideoWidget::setRotation(int degrees)
{
    m_view->editGeometry().transform.rotation = normalizeDegrees(degrees);
    emit rotationChanged(degrees);
}

int D3D11VideoWidget::rotation() const
{
    return m_view->geometry().transform.rotation;
}

void D3D11VideoWidget::setCropRegion(float x, float y, float w, float h)
{
    // A crop that is not a number is refused, and the picture stays as it was.
    if (const std::optional<QRectF> crop = finiteCrop(x, y, w, h))
        m_view->editGeometry().cropRegion = crop;
}

void D3D11VideoWidget::resetCropRegion()
{
    m_view->editGeometry().cropRegion.reset();
}

void D3D11VideoWidget::setChromaPreviewEnabled(bool enabled)
{
    m_view->editChroma().enabled = enabled;
}

void D3D11VideoWidget::setChromaPreviewColor(int red, int green, int blue)
{
    m_view->editChroma().setColor(red, green, blue);
}

void D3D11VideoWidget::setChromaPreviewParams(float similarity, float smoothness, float spill)
{
    m_view->editChroma().setParams(similarity, smoothness, spill);
}

bool D3D11VideoWidget::setChromaPreviewBackground(const QString& path)
{
    return m_view->setChromaPreviewBackground(path);
}

void D3D11VideoWidget::setChromaPreviewBackgroundEnabled(bool enabled)
{
    m_view->editChroma().backgroundEnabled = enabled;
}

void D3D11VideoWidget::clearChromaPreviewBackground()
{
    m_view->editChroma().clearBackground();
}

void D3D11VideoWidget::setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_view->setOverlayTransform(flipHorizontal, flipVertical, rotationDegrees);
}

void D3D11VideoWidget::setFaceDetect(bool enable)
{
    m_view->editFaces().setFaceDetect(enable);
}

void D3D11VideoWidget::setFaceTracking(bool enable)
{
    m_view->editFaces().setFaceTracking(enable);
}

void D3D11VideoWidget::setLightLinkageFaceSelectionEnabled(bool enable)
{
    m_view->editFaces().setLightLinkageFaceSelectionEnabled(enable);
}

void D3D11VideoWidget::setLightLinkageSelectionColor(const QColor& color)
{
    m_view->setLightLinkageSelectionColor(color);
}

void D3D11VideoWidget::setLightLinkageCvDebugOverlay(const QByteArray& analysisJson)
{
    m_view->editFaces().setDebugOverlay(LightLinkageCvDebugOverlay::parse(analysisJson));
}

void D3D11VideoWidget::clearLightLinkageCvDebugOverlay()
{
    m_view->clearLightLinkageCvDebugOverlay();
}

void D3D11VideoWidget::onFaceDetectToggled(bool enable)
{
    setFaceDetect(enable);
}

void D3D11VideoWidget::onFaceTrackingToggled(bool enable)
{
    setFaceTracking(enable);
}

void D3D11VideoWidget::onFaceDetectStateChanged(const QList<QRect>& detectedFaceBboxes, const QByteArray& faceData)
{
    m_view->editFaces().onFaceDetectStateChanged(detectedFaceBboxes, faceData);
}

void D3D11VideoWidget::onFaceDetectSelectionStateChanged(const QList<QRect>& detectedFaceBboxes, int selectedFaceIndex,
                                                         const QByteArray& faceData)
{
    m_view->editFaces().onFaceDetectSelectionStateChanged(detectedFaceBboxes, selectedFaceIndex, faceData);
}

void D3D11VideoWidget::onFaceTrackingStateChanged(const QList<QRect>& detectedFaceBboxes, const QRect& trackedFaceBbox)
{
    m_view->editFaces().onFaceTrackingStateChanged(detectedFaceBboxes, trackedFaceBbox);
}

void D3D11VideoWidget::mousePressEvent(QMouseEvent* event)
{
    if (const auto hit = m_view->mousePressed(*event)) {
        emit selectedFaceTargetChanged(hit->index, hit->rawBox);
        emit selectedFaceIndexChanged(hit->index);
    }
    QRhiWidget::mousePressEvent(event);
}

void D3D11VideoWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_view->mouseMoved(*event);
    QRhiWidget::mouseMoveEvent(event);
}
