#pragma once

#include <rerovo_vuz/base/export.h>

#include <QOpenGLWidget>
#include <QStringList>

#include <memory>

class MultiVideoStreamManager;

namespace rerovo_vuz {
class GlGridRenderer;
class GlSurface;
class GridView;
} // namespace rerovo_vuz

/// The OpenGL 3.3 twin of D3D11VideoCompositorWidget, where the methods are described. It has no display state, and
/// keeps the picture of a source id when the manager changes.
class REROVO_VUZ_EXPORT VideoCompositorWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    explicit VideoCompositorWidget(QWidget* parent = nullptr);
    ~VideoCompositorWidget() override;

    void setManager(MultiVideoStreamManager* manager);
    MultiVideoStreamManager* manager() const;
    QString rendererBackendName() const;

    bool setLayoutSourceIds(const QStringList& sourceIds);
    QStringList layoutSourceIds() const;
    void setSourceVisible(const QString& sourceId, bool visible);
    bool isSourceVisible(const QString& sourceId) const;
    void setCellPadding(int left, int top, int right, int bottom);
    void setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical, int rotationDegrees);
    void setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h);
    void resetSourceCropRegion(const QString& sourceId);

    void setRenderFps(int fps);
    int renderFps() const;
    void setRenderingActive(bool active);
    bool isRenderingActive() const;

    static int gridSlotsForSourceCount(int count);
    static int gridRowsForSourceCount(int count);
    static int gridColumnsForSourceCount(int count);
    static QRect layoutTileRect(int index, int count, int width, int height);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void onPictureDropped(const QString& sourceId);
    void reportRendered(const QString& sourceId, quint64 sequence);
    void synchronizeForComposition();
    void unregisterConsumer();
    void cleanupGL();

    bool m_finishBeforeCompose = false;
    bool m_frameDrawnSinceCompose = false;

    std::unique_ptr<rerovo_vuz::GridView> m_grid;
    /// Null without a context or a usable shader.
    std::unique_ptr<rerovo_vuz::GlGridRenderer> m_renderer;
    /// Last, because it releases the renderer when it goes.
    std::unique_ptr<rerovo_vuz::GlSurface> m_surface;
};
