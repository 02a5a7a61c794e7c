/*
 * Draws several video streams as tiles of one OpenGL widget. A paint pass takes the newest frame
 * of each tile's source from the manager, uploads it to that source's picture, draws it where the
 * grid places it, and reports the new frames once all tiles are done. The grid holds the manager,
 * the layout and the settings, so the setters below only pass through to it. The renderer exists
 * from initializeGL() to cleanupGL(), and what uses it outside those must expect null.
 */
#include "preview/video_compositor_widget.h"

#include "base/logging.h"
#include "manager/multi_video_stream_manager.h"
#include "preview/gl/gl_grid_renderer.h"
#include "preview/gl/gl_surface.h"
#include "preview/grid_layout.h"
#include "preview/grid_view.h"
#include "preview/widget_thread.h"

using namespace rerovo_vuz;

// The surface goes before the grid. It has to, because cleanupGL() reaches the manager through the
// grid.
VideoCompositorWidget::VideoCompositorWidget(QWidget* parent)
    : QOpenGLWidget(parent)
    , m_grid(std::make_unique<GridView>(*this, [this](const QString& sourceId) { onPictureDropped(sourceId); }))
    , m_surface(std::make_unique<GlSurface>(*this, [this] { cleanupGL(); }))
{
    // Direct, so that the slot has finished before Qt goes on to compose. A queued call would come
    // too late.
    connect(this, &QOpenGLWidget::aboutToCompose, this, &VideoCompositorWidget::synchronizeForComposition,
            Qt::DirectConnection);
}

VideoCompositorWidget::~VideoCompositorWidget()
{
    // The members go before the base class, so a signal emitted in between would reach a surface
    // that is gone.
    disconnect(this, &QOpenGLWidget::aboutToCompose, this, &VideoCompositorWidget::synchronizeForComposition);
}

void VideoCompositorWidget::setManager(MultiVideoStreamManager* manager)
{
    // Setting the same manager again keeps the consumer's registration.
    if (manager == m_grid->manager())
        return;
    // Before the grid changes, for unregisterConsumer() asks the grid for the manager and would
    // otherwise miss the old one.
    unregisterConsumer();
    m_grid->setManager(manager);
}

QString VideoCompositorWidget::rendererBackendName() const
{
    return "QtOpenGLCpuUpload";
}

void VideoCompositorWidget::setRenderingActive(bool active)
{
    // From another thread this is only posted, so isRenderingActive() may still give the old state
    // right after the call.
    runOnThreadOf(this, [this, active] { m_grid->setRenderingActive(active); });
}

void VideoCompositorWidget::initializeGL()
{
    if (!m_surface->adoptContext())
        return;
    m_finishBeforeCompose = m_surface->needsFinishBeforeCompose();
    m_renderer = std::make_unique<GlGridRenderer>();
    // Null is the one sign of an unusable renderer, and paintGL() tests for nothing else.
    if (!m_renderer->create())
        m_renderer.reset();
}

void VideoCompositorWidget::resizeGL(int, int)
{
    // Every paint pass lays the grid out for the size that the widget has then.
}

void VideoCompositorWidget::paintGL()
{
    // beginFrame() stands first, so it runs even when there is no renderer.
    if (!m_surface->beginFrame() || !m_renderer)
        return;
    m_frameDrawnSinceCompose = true;
    // The context is current here, so textures that onPictureDropped() put aside can go now.
    m_renderer->releasePendingTextures();

    std::vector<std::pair<QString, quint64>> newFrames;
    for (const GridView::Tile& tile : m_grid->tiles()) {
        // The picture stays with its source id between passes, so a tile without a new frame shows
        // its last one again.
        GlPicture& picture = m_renderer->picture(tile.sourceId);
        MultiVideoStreamManager::VideoFrameDescriptor frame;
        if (manager()->takeLatestFrame(tile.sourceId, m_grid->previewConsumerId(), frame)) {
            picture.upload(frame.data, {frame.width, frame.height});
            newFrames.emplace_back(tile.sourceId, frame.sequence);
        }
        // After the upload, because a new frame may have changed the picture's size.
        const GridView::Placement placement = m_grid->place(tile, picture.size());
        // A source that has not delivered yet has an empty picture and is skipped.
        if (!picture.size().isEmpty() && !placement.target.isEmpty()) {
            m_surface->setViewport(placement.target);
            m_renderer->draw(picture, placement.uniformWords);
        }
    }
    // Last, because the manager signals from in there, and a slot may take it away.
    for (const auto& [sourceId, sequence] : newFrames)
        reportRendered(sourceId, sequence);
}

void VideoCompositorWidget::onPictureDropped(const QString& sourceId)
{
    // Only marked here, since the grid may drop a source outside a paint pass, when no context
    // need be current.
    if (m_renderer)
        m_renderer->releaseLater(sourceId);
}

void VideoCompositorWidget::reportRendered(const QString& sourceId, quint64 sequence)
{
    if (manager())
        manager()->markFrameRendered(sourceId, sequence);
    // Asked again, because a slot that ran during markFrameRendered() may have taken the manager
    // away.
    if (manager()) {
        // The source id is part of the key, so a busy source does not silence the others' lines.
        logThrottled("video_compositor.stats." + sourceId.toStdString(), 2000, LogLevel::Info,
                     "Video compositor stats: source=%s capture_fps=%.2f render_fps=%.2f dropped=%llu wake_mode=%s",
                     qUtf8Printable(sourceId), manager()->captureFps(sourceId), manager()->renderFps(sourceId),
                     manager()->droppedFrames(sourceId), "fixed_timer");
    }
}

void VideoCompositorWidget::synchronizeForComposition()
{
    // The exchange clears the flag, so two compositions after one paint pass finish only once.
    if (m_finishBeforeCompose && std::exchange(m_frameDrawnSinceCompose, false))
        m_surface->finish();
}

void VideoCompositorWidget::unregisterConsumer()
{
    if (manager())
        manager()->unregister_preview_consumer(m_grid->previewConsumerId());
}

void VideoCompositorWidget::cleanupGL()
{
    // The answer belonged to the old context; initializeGL() asks again for the next.
    m_finishBeforeCompose = false;
    m_renderer.reset();
    // The frames went with their textures, so the manager must hand them out again.
    unregisterConsumer();
}

// The rest only forwards, and is the same in both compositors.

MultiVideoStreamManager* VideoCompositorWidget::manager() const
{
    return m_grid->manager();
}

bool VideoCompositorWidget::setLayoutSourceIds(const QStringList& sourceIds)
{
    return m_grid->setLayoutSourceIds(sourceIds);
}

QStringList VideoCompositorWidget::layoutSourceIds() const
{
    return m_grid->layoutSourceIds();
}

void VideoCompositorWidget::setSourceVisible(const QString& sourceId, bool visible)
{
    m_grid->setSourceVisible(sourceId, visible);
}

bool VideoCompositorWidget::isSourceVisible(const QString& sourceId) const
{
    return m_grid->isSourceVisible(sourceId);
}

void VideoCompositorWidget::setCellPadding(int left, int top, int right, int bottom)
{
    m_grid->setCellPadding({left, top, right, bottom});
}

void VideoCompositorWidget::setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical,
                                               int rotationDegrees)
{
    m_grid->setSourceTransform(sourceId, flipHorizontal, flipVertical, rotationDegrees);
}

void VideoCompositorWidget::setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h)
{
    m_grid->setSourceCropRegion(sourceId, x, y, w, h);
}

void VideoCompositorWidget::resetSourceCropRegion(const QString& sourceId)
{
    m_grid->resetSourceCropRegion(sourceId);
}

void VideoCompositorWidget::setRenderFps(int fps)
{
    m_grid->setRenderFps(fps);
}

int VideoCompositorWidget::renderFps() const
{
    return m_grid->renderFps();
}

bool VideoCompositorWidget::isRenderingActive() const
{
    return m_grid->isRenderingActive();
}

// Slots, rows and columns are read from the same shape, so the three agree for a given count.
int VideoCompositorWidget::gridSlotsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).slotCount;
}

int VideoCompositorWidget::gridRowsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).rows;
}

int VideoCompositorWidget::gridColumnsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).columns;
}

QRect VideoCompositorWidget::layoutTileRect(int index, int count, int width, int height)
{
    return gridTileRect(index, count, {width, height});
}
