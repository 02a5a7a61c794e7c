#pragma once

#include "preview/picture_settings.h"

#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <vector>

class MultiVideoStreamManager;
class QWidget;

namespace rerovo_vuz {

/// What the two compositors do alike: which source goes where, how it is turned, and when to draw. Settings belong to
/// a source id, and stay until the manager removes that source. GUI thread, but for isRenderingActive().
class GridView {
public:
    struct Tile {
        QString sourceId;
        QRect rect;
    };

    struct Placement {
        QRect target;
        UniformWords uniformWords;
    };

    /// `dropPicture` is told the id of a source whose picture must no longer be drawn.
    GridView(QWidget& widget, std::function<void(const QString&)> dropPicture);

    /// Not owned; it may go first.
    void setManager(MultiVideoStreamManager* manager);
    MultiVideoStreamManager* manager() const;
    /// What the manager knows this compositor by.
    quint64 previewConsumerId() const;

    void setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical, int rotationDegrees);
    void setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h);
    void resetSourceCropRegion(const QString& sourceId);
    void setSourceVisible(const QString& sourceId, bool visible);
    bool isSourceVisible(const QString& sourceId) const { return !m_hiddenSourceIds.contains(sourceId); }
    bool setLayoutSourceIds(const QStringList& sourceIds);
    QStringList layoutSourceIds() const { return m_layoutSourceIds; }
    void setCellPadding(const QMargins& padding);

    void setRenderFps(int fps);
    int renderFps() const { return m_renderFps; }
    void setRenderingActive(bool active);
    bool isRenderingActive() const { return m_renderingActive; }
    /// Stops the repaints while the widget cannot draw, whatever the host has asked for.
    void setSuspended(bool suspended);

    /// The slots that have a source to show.
    std::vector<Tile> tiles() const;
    Placement place(const Tile& tile, QSize frameSize) const;

private:
    void requestUpdate();
    void updateRenderTimer();
    void onSourceFrameCleared(const QString& sourceId);
    void onSourceRemoved(const QString& sourceId);

    QWidget& m_widget;
    std::function<void(const QString&)> m_dropPicture;
    QPointer<MultiVideoStreamManager> m_manager;
    /// The receiver of the manager's signals. Those still queued for it go with it.
    std::unique_ptr<QObject> m_managerListener;

    QStringList m_layoutSourceIds;
    QHash<QString, PictureGeometry> m_geometries;
    QSet<QString> m_hiddenSourceIds;
    QMargins m_cellPadding;

    int m_renderFps = 0;
    std::atomic<bool> m_renderingActive = true;
    bool m_suspended = false;
    QTimer m_renderTimer;
};

} // namespace rerovo_vuz
