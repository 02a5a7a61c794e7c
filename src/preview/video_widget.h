/*
 * Offers a host one widget that previews a single stream, with geometry, chroma preview and face
 * overlays set through plain calls. The parts that do the work sit behind pointers, and their
 * order is part of the design: a part that another one uses is declared before it, and so
 * destroyed after it. Requests to repaint may come from any thread and meet in one atomic flag;
 * painting itself stays on the widget's thread.
 */
#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/frames/rate_meter.h>
#include <rerovo_vuz/preview/overlay/overlay_style.h>

#include <QOpenGLWidget>
#include <QTimer>

#include <atomic>
#include <memory>

class VideoStream;

namespace rerovo_vuz {
// Declared only, which is enough for the unique_ptr members because the constructor and destructor
// are defined in the .cpp file, where these types are complete.
class Crossfade;
class FrameIntake;
class GlSurface;
class GlViewRenderer;
class SingleView;
class StreamFeed;
} // namespace rerovo_vuz

/// The OpenGL 3.3 twin of D3D11VideoWidget, where the methods are described. It stays black until its fifth frame,
/// crossfades when the frame turns on its side, and keeps its picture when the stream changes.
class REROVO_VUZ_EXPORT VideoWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    // This and the next three repeat the overlay style's values under the widget's name, so they
    // are changed there and not here.
    static constexpr float kLightLinkageSelectedBorderLogicalPixels =
        rerovo_vuz::overlay_style::kSelectedBorderLogicalPixels;
    static constexpr float kLightLinkageSelectionBadgeRadiusLogicalPixels =
        rerovo_vuz::overlay_style::kBadgeRadiusLogicalPixels;
    static constexpr float kLightLinkageSelectionCheckStrokeLogicalPixels =
        rerovo_vuz::overlay_style::kCheckStrokeLogicalPixels;
    static constexpr int kLightLinkageSelectionBadgeSegments = rerovo_vuz::overlay_style::kBadgeSegments;
    static constexpr int kOrientationTransitionDurationMs = 110;
    // At 16 ms a step, a transition of 110 ms gets about six or seven repaints.
    static constexpr int kOrientationTransitionRefreshMs = 16;

    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    // Callable from any thread. From a foreign one the switch is posted, so the old stream may
    // still deliver until it runs.
    void setVideoStream(VideoStream* stream);
    void onFrameReceived(const QByteArray& data, int width, int height);
    void clear();
    void refreshSurface();
    void setRenderingActive(bool active);
    bool renderingActive() const;

    double renderFps() const;
    // The size of the frame last painted, in the video's pixels and not the widget's. A frame that
    // is received but not yet painted does not count.
    int getWidth() const;
    int getHeight() const;

    void setFlipHorizontal(bool flip);
    bool flipHorizontal() const;
    void setFlipVertical(bool flip);
    bool flipVertical() const;
    void setRotation(int degrees);
    int rotation() const;
    void setCropRegion(float x, float y, float w, float h);
    void resetCropRegion();

    void setChromaPreviewEnabled(bool enabled);
    void setChromaPreviewColor(int red, int green, int blue);
    void setChromaPreviewParams(float similarity, float smoothness, float spill);
    bool setChromaPreviewBackground(const QString& path);
    void setChromaPreviewBackgroundEnabled(bool enabled);
    void clearChromaPreviewBackground();

    void setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);
    void setFaceDetect(bool enable);
    void setFaceTracking(bool enable);
    void setLightLinkageFaceSelectionEnabled(bool enable);
    void setLightLinkageSelectionColor(const QColor& color);
    void setLightLinkageCvDebugOverlay(const QByteArray& analysisJson);
    void clearLightLinkageCvDebugOverlay();

    void onFaceDetectToggled(bool enable);
    void onFaceTrackingToggled(bool enable);
    void onFaceDetectStateChanged(const QList<QRect>& detectedFaceBboxes, const QByteArray& faceData);
    void onFaceDetectSelectionStateChanged(const QList<QRect>& detectedFaceBboxes, int selectedFaceIndex,
                                           const QByteArray& faceData);
    void onFaceTrackingStateChanged(const QList<QRect>& detectedFaceBboxes, const QRect& trackedFaceBbox);

signals:
    // This and the next two are emitted at each call of their setter, even if the value stays the
    // same. A slot must not call the same setter back.
    void flipHorizontalChanged(bool flip);
    void flipVerticalChanged(bool flip);
    void rotationChanged(int degrees);
    void selectedFaceIndexChanged(int index);
    // Emitted before selectedFaceIndexChanged() for the same press.
    void selectedFaceTargetChanged(int index, const QRect& rawBox);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private slots:
    /// Any thread.
    void updateFrame();

private:
    /// Repaints once the event loop has settled the window's new state.
    void scheduleSurfaceRefresh();
    void cleanupGL();

    // True from the first request until the widget's thread takes it up; requests in between are
    // dropped, as one repaint serves them all.
    std::atomic<bool> m_updatePending = false;
    rerovo_vuz::RenderRateMeter m_renderRate;
    QTimer m_surfaceRefreshTimer;

    std::unique_ptr<rerovo_vuz::SingleView> m_view;
    std::unique_ptr<rerovo_vuz::FrameIntake> m_intake;
    // Declared before the renderer, which keeps using it.
    std::unique_ptr<rerovo_vuz::Crossfade> m_crossfade;
    // After the view, the intake and the crossfade, so that deliveries end before the parts they
    // reach are gone.
    std::unique_ptr<rerovo_vuz::StreamFeed> m_feed;
    /// Null without a context or a usable shader.
    std::unique_ptr<rerovo_vuz::GlViewRenderer> m_renderer;
    /// Last, because it releases the renderer when it goes.
    std::unique_ptr<rerovo_vuz::GlSurface> m_surface;
};
