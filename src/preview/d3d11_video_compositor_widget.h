#pragma once

#include <rerovo_vuz/base/export.h>

#include <QRhiWidget>
#include <QStringList>

#include <map>
#include <memory>

class MultiVideoStreamManager;

namespace rerovo_vuz {
class GridView;
class RhiSurface;
struct PreviewSourceDescriptor;
} // namespace rerovo_vuz

/// Shows the sources of a manager in a grid, through Qt's rendering hardware interface: on Direct3D 11 under Windows
/// and on OpenGL elsewhere. GUI thread, unless a method says otherwise.
class REROVO_VUZ_EXPORT D3D11VideoCompositorWidget : public QRhiWidget {
    Q_OBJECT

public:
    explicit D3D11VideoCompositorWidget(QWidget* parent = nullptr);
    ~D3D11VideoCompositorWidget() override;

    /// Null shows nothing. The manager is not owned, and the settings below stay.
    void setManager(MultiVideoStreamManager* manager);
    MultiVideoStreamManager* manager() const;
    QString rendererBackendName() const;

    /// Fixes the slots: an empty, hidden or unknown id leaves its slot black. Without a list, the visible sources fill
    /// the grid. False when an id occurs twice.
    bool setLayoutSourceIds(const QStringList& sourceIds);
    QStringList layoutSourceIds() const;
    void setSourceVisible(const QString& sourceId, bool visible);
    bool isSourceVisible(const QString& sourceId) const;
    void setCellPadding(int left, int top, int right, int bottom);
    /// On screen only; counter-clockwise.
    void setSourceTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical, int rotationDegrees);
    /// In fractions of the frame.
    void setSourceCropRegion(const QString& sourceId, float x, float y, float w, float h);
    void resetSourceCropRegion(const QString& sourceId);

    /// How often the widget looks for new frames: 1 to 120.
    void setRenderFps(int fps);
    int renderFps() const;
    /// Any thread.
    void setRenderingActive(bool active);
    bool isRenderingActive() const;

    // The grid, for hosts that decorate it.
    static int gridSlotsForSourceCount(int count);
    static int gridRowsForSourceCount(int count);
    static int gridColumnsForSourceCount(int count);
    static QRect layoutTileRect(int index, int count, int width, int height);

    /// The override below would hide these.
    using QWidget::render;

    QString renderer_state_json() const;

signals:
    void renderer_state_changed(const QString& state_json);

protected:
    bool event(QEvent* event) override;
    void initialize(QRhiCommandBuffer* cb) override;
    void render(QRhiCommandBuffer* cb) override;
    void releaseResources() override;

private:
    /// Null when the source has had no frame yet.
    const rerovo_vuz::PreviewSourceDescriptor* newestFrame(const QString& sourceId);
    void onDisplayStateChanged();

    std::map<QString, std::unique_ptr<rerovo_vuz::PreviewSourceDescriptor>> m_cachedFrames;
    std::unique_ptr<rerovo_vuz::GridView> m_grid;
    std::unique_ptr<rerovo_vuz::RhiSurface> m_surface;
};
