/*
 * Keeps what a grid preview shows: the sources, their slots, and how each is cropped, turned or
 * hidden. tiles() assigns cells to the sources that can be shown, and place() fits a frame into
 * such a cell and computes its shader words. Changes ask the widget for a repaint, and a timer
 * does so at the render rate; both are held back while rendering is inactive or suspended. Signals
 * from the manager drop the picture of a source, and its settings too once it is removed.
 */
#include "preview/grid_view.h"

#include "manager/multi_video_stream_manager.h"
#include "preview/grid_layout.h"

#include <QWidget>

#include <algorithm>

namespace rerovo_vuz {
namespace {

constexpr int kDefaultRenderFps = 60;
constexpr int kMaxRenderFps = 120;

} // namespace

GridView::GridView(QWidget& widget, std::function<void(const QString&)> dropPicture)
    : m_widget(widget)
    , m_dropPicture(std::move(dropPicture))
{
    // Qt's default timers may be off by a few percent, which is too much at intervals of a few
    // milliseconds.
    m_renderTimer.setTimerType(Qt::PreciseTimer);
    m_renderTimer.callOnTimeout([this] { requestUpdate(); });
    setRenderFps(kDefaultRenderFps);
}

void GridView::setManager(MultiVideoStreamManager* manager)
{
    m_manager = manager;
    // Destroying the old listener cuts every connection to the previous manager, so its signals no
    // longer arrive here.
    m_managerListener = std::make_unique<QObject>();
    if (manager) {
        QObject::connect(manager, &MultiVideoStreamManager::sourceFrameCleared, m_managerListener.get(),
                         [this](const QString& sourceId) { onSourceFrameCleared(sourceId); });
        QObject::connect(manager, &MultiVideoStreamManager::sourceRemoved, m_managerListener.get(),
                         [this](const QString& sourceId) { onSourceRemoved(sourceId); });
        QObject::connect(manager, &MultiVideoStreamManager::sourceAdded, m_managerListener.get(),
                         [this] { requestUpdate(); });
    }
    requestUpdate();
}

MultiVideoStreamManager* GridView::manager() const
{
    return m_manager;
}

quint64 GridView::previewConsumerId() const
{
    // The widget's address is unique for as long as the widget lives.
    return reinterpret_cast<quintptr>(&m_widget);
}

void GridView::setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_geometries[sourceId].transform = {flipHorizontal, flipVertical, normalizeRightAngle(rotationDegrees)};
    requestUpdate();
}

void GridView::setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h)
{
    x = clampFraction(x);
    y = clampFraction(y);
    // The size is limited to what is left beside the corner, so x and y must be clamped first:
    // with x at 0.75, a width of 0.5 becomes 0.25.
    w = clampFraction(w, 1 - x);
    h = clampFraction(h, 1 - y);
    const bool wholeFrame = x == 0 && y == 0 && qFuzzyCompare(w, 1) && qFuzzyCompare(h, 1);
    // An empty region and the whole frame both mean no crop.
    if (w == 0 || h == 0 || wholeFrame) {
        resetSourceCropRegion(sourceId);
    } else if (!sourceId.isEmpty()) {
        m_geometries[sourceId].cropRegion = QRectF(x, y, w, h);
        requestUpdate();
    }
}

void GridView::resetSourceCropRegion(const QString& sourceId)
{
    // Looks the source up without creating an entry, so an unknown one costs neither memory nor a
    // repaint.
    if (const auto geometry = m_geometries.find(sourceId); geometry != m_geometries.end()) {
        geometry->cropRegion.reset();
        requestUpdate();
    }
}

void GridView::setSourceVisible(const QString& sourceId, bool visible)
{
    if (visible)
        m_hiddenSourceIds.remove(sourceId);
    else
        m_hiddenSourceIds.insert(sourceId);
    requestUpdate();
}

bool GridView::setLayoutSourceIds(const QStringList& sourceIds)
{
    // Empty entries may repeat, so only the named ones are checked. A repeated name leaves the
    // current layout as it is.
    QStringList named = sourceIds;
    named.removeAll(QString());
    if (named.removeDuplicates() > 0)
        return false;
    if (std::exchange(m_layoutSourceIds, sourceIds) != sourceIds)
        requestUpdate();
    return true;
}

void GridView::setCellPadding(const QMargins& padding)
{
    m_cellPadding = padding;
    requestUpdate();
}

void GridView::setRenderFps(int fps)
{
    m_renderFps = std::clamp(fps, 1, kMaxRenderFps);
    // Whole milliseconds, rounded down: 60 frames per second give 16 ms and 120 give 8 ms. The
    // lower limit of 1 above also prevents a division by zero.
    m_renderTimer.setInterval(1000 / m_renderFps);
    updateRenderTimer();
}

void GridView::setRenderingActive(bool active)
{
    if (m_renderingActive.exchange(active) == active)
        return;
    updateRenderTimer();
    requestUpdate();
}

void GridView::setSuspended(bool suspended)
{
    m_suspended = suspended;
    // No repaint is requested here; when rendering resumes, the next tick of the timer does it.
    updateRenderTimer();
}

std::vector<GridView::Tile> GridView::tiles() const
{
    if (!m_manager)
        return {};
    QStringList slotIds = m_layoutSourceIds;
    if (slotIds.isEmpty()) {
        slotIds = m_manager->sourceIds();
        // Without a fixed layout, hidden sources are removed before the slots are counted, so the
        // others close up. In a fixed layout they keep their slot: with the second of three
        // hidden, the others stay at 0 and 2 of 3.
        slotIds.removeIf([this](const QString& sourceId) { return !isSourceVisible(sourceId); });
    }

    std::vector<Tile> tiles;
    const auto count = static_cast<int>(slotIds.size());
    for (int index = 0; index < count; ++index) {
        const QString& sourceId = slotIds.at(index);
        if (isSourceVisible(sourceId) && m_manager->hasSource(sourceId))
            tiles.push_back({sourceId, gridTileRect(index, count, m_widget.size())});
    }
    return tiles;
}

GridView::Placement GridView::place(const Tile& tile, QSize frameSize) const
{
    // A source without settings gets the defaults, and no entry is added.
    const PictureGeometry geometry = m_geometries.value(tile.sourceId);
    // A frame of 640 by 480 that is turned by a quarter takes up 480 by 640, so the turned size
    // decides the fit. The shader words are computed from the unturned size.
    const QSize shownSize = isQuarterTurn(geometry.transform.rotation) ? frameSize.transposed() : frameSize;
    const QRect target = fitVideoRect(tile.rect.marginsRemoved(m_cellPadding), shownSize);
    return {target, compositorWords(frameSize, target.size(), geometry)};
}

void GridView::requestUpdate()
{
    if (m_renderingActive && !m_suspended)
        m_widget.update();
}

void GridView::updateRenderTimer()
{
    // A timer that is already running is left alone, because start() would begin its interval
    // anew.
    if (!m_renderingActive || m_suspended)
        m_renderTimer.stop();
    else if (!m_renderTimer.isActive())
        m_renderTimer.start();
}

void GridView::onSourceFrameCleared(const QString& sourceId)
{
    m_dropPicture(sourceId);
    requestUpdate();
}

void GridView::onSourceRemoved(const QString& sourceId)
{
    // A source added later under the same id starts with default settings. A fixed layout keeps
    // the id, and tiles() skips it while the manager has no such source.
    m_geometries.remove(sourceId);
    m_hiddenSourceIds.remove(sourceId);
    onSourceFrameCleared(sourceId);
}

} // namespace rerovo_vuz
