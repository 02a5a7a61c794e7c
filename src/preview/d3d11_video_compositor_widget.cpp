#include "preview/d3d11_video_compositor_widget.h"

#include "base/qt_json.h"
#include "manager/multi_video_stream_manager.h"
#include "preview/grid_layout.h"
#include "preview/grid_view.h"
#include "preview/rhi/rhi_surface.h"
#include "preview/widget_thread.h"

using namespace rerovo_vuz;

D3D11VideoCompositorWidget::D3D11VideoCompositorWidget(QWidget* parent)
    : m_grid(std::make_unique<GridView>(*this, [this](const QString& sourceId) { m_cachedFrames.erase(sourceId); }))
    , m_surface(std::make_unique<RhiSurface>(*this, PreviewKind::Compositor, [this] { onDisplayStateChanged(); }))
{
    // Only now: a window settles on its graphics interface as soon as it gains such a child.
    if (parent)
        setParent(parent);
}

D3D11VideoCompositorWidget::~D3D11VideoCompositorWidget()
{
    setManager(nullptr);
}

void D3D11VideoCompositorWidget::setManager(MultiVideoStreamManager* manager)
{
    MultiVideoStreamManager* previous = m_grid->manager();
    if (manager == previous)
        return;
    if (previous)
        previous->unregister_preview_consumer(m_grid->previewConsumerId());
    m_cachedFrames.clear();
    m_grid->setManager(manager);
}

QString D3D11VideoCompositorWidget::rendererBackendName() const
{
    return "QtRhiD3D11CpuUpload";
}

void D3D11VideoCompositorWidget::setRenderingActive(bool active)
{
    runOnThreadOf(this, [this, active] {
        m_grid->setRenderingActive(active);
        m_surface->setRenderingActive(active);
    });
}

QString D3D11VideoCompositorWidget::renderer_state_json() const
{
    QJsonObject state = m_surface->stateDocument();
    state["source_count"] = static_cast<qint64>(m_cachedFrames.size());
    return compactJson(state);
}

bool D3D11VideoCompositorWidget::event(QEvent* event)
{
    const bool handled = QRhiWidget::event(event);
    m_surface->observe(*event);
    return handled;
}

void D3D11VideoCompositorWidget::initialize(QRhiCommandBuffer* cb)
{
    m_surface->initialize(rhi(), renderTarget(), cb);
}

void D3D11VideoCompositorWidget::render(QRhiCommandBuffer* cb)
{
    if (m_surface->isUnavailable())
        return;
    QStringList sourceIds;
    std::vector<PreviewSourceDescriptor> sources;
    for (const GridView::Tile& tile : m_grid->tiles()) {
        const PreviewSourceDescriptor* frame = newestFrame(tile.sourceId);
        if (!frame)
            continue;
        const GridView::Placement placement = m_grid->place(tile, frame->size);
        PreviewSourceDescriptor& source = sources.emplace_back(*frame);
        source.targetRect = placement.target;
        source.uniformWords = placement.uniformWords;
        sourceIds.append(tile.sourceId);
    }

    m_surface->render(cb, renderTarget(), sources, [&] {
        // Asked anew each time: the manager signals from in there, and a slot may take it away.
        for (qsizetype index = 0; index < sourceIds.size() && manager(); ++index)
            manager()->markFrameRendered(sourceIds[index], sources[index].sequence);
    });
}

void D3D11VideoCompositorWidget::releaseResources()
{
    m_surface->releaseResources();
}

const PreviewSourceDescriptor* D3D11VideoCompositorWidget::newestFrame(const QString& sourceId)
{
    MultiVideoStreamManager::VideoFrameDescriptor frame;
    if (manager()->takeLatestFrame(sourceId, m_grid->previewConsumerId(), frame)) {
        // One arg() for all four: a chain of them would also fill a "%3" inside the id.
        const QString key = QString("manager:%1:%2:%3:%4")
                                .arg(QString::number(reinterpret_cast<quintptr>(manager())), sourceId,
                                     manager()->sourceFormatBindingId(sourceId), QString::number(frame.generation));
        m_cachedFrames[sourceId] = std::make_unique<PreviewSourceDescriptor>(
            PreviewSourceDescriptor{key, frame.data, {frame.width, frame.height}, frame.sequence});
    }
    const auto cached = m_cachedFrames.find(sourceId);
    return cached == m_cachedFrames.end() ? nullptr : cached->second.get();
}

void D3D11VideoCompositorWidget::onDisplayStateChanged()
{
    m_grid->setSuspended(m_surface->isUnavailable());
    emit renderer_state_changed(renderer_state_json());
}

// The rest only forwards, and is the same in both compositors.

MultiVideoStreamManager* D3D11VideoCompositorWidget::manager() const
{
    return m_grid->manager();
}

bool D3D11VideoCompositorWidget::setLayoutSourceIds(const QStringList& sourceIds)
{
    return m_grid->setLayoutSourceIds(sourceIds);
}

QStringList D3D11VideoCompositorWidget::layoutSourceIds() const
{
    return m_grid->layoutSourceIds();
}

void D3D11VideoCompositorWidget::setSourceVisible(const QString& sourceId, bool visible)
{
    m_grid->setSourceVisible(sourceId, visible);
}

bool D3D11VideoCompositorWidget::isSourceVisible(const QString& sourceId) const
{
    return m_grid->isSourceVisible(sourceId);
}

void D3D11VideoCompositorWidget::setCellPadding(int left, int top, int right, int bottom)
{
    m_grid->setCellPadding({left, top, right, bottom});
}

void D3D11VideoCompositorWidget::setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical,
                                                    int rotationDegrees)
{
    m_grid->setSourceTransform(sourceId, flipHorizontal, flipVertical, rotationDegrees);
}

void D3D11VideoCompositorWidget::setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h)
{
    m_grid->setSourceCropRegion(sourceId, x, y, w, h);
}

void D3D11VideoCompositorWidget::resetSourceCropRegion(const QString& sourceId)
{
    m_grid->resetSourceCropRegion(sourceId);
}

void D3D11VideoCompositorWidget::setRenderFps(int fps)
{
    m_grid->setRenderFps(fps);
}

int D3D11VideoCompositorWidget::renderFps() const
{
    return m_grid->renderFps();
}

bool D3D11VideoCompositorWidget::isRenderingActive() const
{
    return m_grid->isRenderingActive();
}

int D3D11VideoCompositorWidget::gridSlotsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).slotCount;
}

int D3D11VideoCompositorWidget::gridRowsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).rows;
}

int D3D11VideoCompositorWidget::gridColumnsForSourceCount(int count)
{
    return gridShapeForSourceCount(count).columns;
}

QRect D3D11VideoCompositorWidget::layoutTileRect(int index, int count, int width, int height)
{
    return gridTileRect(index, count, {width, height});
}
