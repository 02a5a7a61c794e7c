#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/frames/rate_meter.h>
#include <rerovo_vuz/preview/overlay/overlay_style.h>

#include <QRhiWidget>

#include <memory>

class VideoFrame;
class VideoStream;

namespace rerovo_vuz {
class PreviewFaceOverlay;
class RhiSurface;
class SingleView;
class StreamFeed;
struct PreviewSourceDescriptor;
} // namespace rerovo_vuz

/// Shows one stream, with its faces, through Qt's rendering hardware interface: on Direct3D 11 under Windows and on
/// OpenGL elsewhere. GUI thread, unless a method says otherwise.
class REROVO_VUZ_EXPORT D3D11VideoWidget : public QRhiWidget {
    Q_OBJECT

public:
    static constexpr float kLightLinkageSelectedBorderLogicalPixels =
        rerovo_vuz::overlay_style::kSelectedBorderLogicalPixels;
    static constexpr float kLightLinkageSelectionBadgeRadiusLogicalPixels =
        rerovo_vuz::overlay_style::kBadgeRadiusLogicalPixels;
    static constexpr float kLightLinkageSelectionCheckStrokeLogicalPixels =
        rerovo_vuz::overlay_style::kCheckStrokeLogicalPixels;

    explicit D3D11VideoWidget(QWidget* parent = nullptr);
    ~D3D11VideoWidget() override;

    /// Null shows nothing more. The stream is not owned. Any thread.
    void setVideoStream(VideoStream* stream);
    /// Shows an NV12 frame that comes from no stream. Any thread.
    void onFrameReceived(const QByteArray& data, int width, int height);
    /// Drops the picture, the face boxes and the selection; the settings stay.
    void clear();
    void refreshSurface();
    /// While inactive the widget takes no frames and asks for no repaints. Any thread.
    void setRenderingActive(bool active);
    bool renderingActive() const;

    /// Measured; 0 when nothing new was shown in the last second.
    double renderFps() const;
    /// Of the frame last shown.
    int getWidth() const;
    int getHeight() const;

    // These change the picture on screen only, and do not move the face boxes.
    void setFlipHorizontal(bool flip);
    bool flipHorizontal() const;
    void setFlipVertical(bool flip);
    bool flipVertical() const;
    /// Counter-clockwise.
    void setRotation(int degrees);
    int rotation() const;
    /// In fractions of the frame.
    void setCropRegion(float x, float y, float w, float h);
    void resetCropRegion();

    void setChromaPreviewEnabled(bool enabled);
    void setChromaPreviewColor(int red, int green, int blue);
    void setChromaPreviewParams(float similarity, float smoothness, float spill);
    /// Only loads the image; false when it cannot.
    bool setChromaPreviewBackground(const QString& path);
    void setChromaPreviewBackgroundEnabled(bool enabled);
    void clearChromaPreviewBackground();

    /// How the coordinates of faces turn into those of the frame.
    void setOverlayTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);
    void setFaceDetect(bool enable);
    void setFaceTracking(bool enable);
    void setLightLinkageFaceSelectionEnabled(bool enable);
    void setLightLinkageSelectionColor(const QColor& color);
    void setLightLinkageCvDebugOverlay(const QByteArray& analysisJson);
    void clearLightLinkageCvDebugOverlay();

    // For the stream's signals of the same names.
    void onFaceDetectToggled(bool enable);
    void onFaceTrackingToggled(bool enable);
    void onFaceDetectStateChanged(const QList<QRect>& detectedFaceBboxes, const QByteArray& faceData);
    void onFaceDetectSelectionStateChanged(const QList<QRect>& detectedFaceBboxes, int selectedFaceIndex,
                                           const QByteArray& faceData);
    void onFaceTrackingStateChanged(const QList<QRect>& detectedFaceBboxes, const QRect& trackedFaceBbox);

    /// The override below would hide these.
    using QWidget::render;

    QString renderer_state_json() const;
    static QString preview_renderer_contract_json();

signals:
    void flipHorizontalChanged(bool flip);
    void flipVerticalChanged(bool flip);
    void rotationChanged(int degrees);
    void selectedFaceIndexChanged(int index);
    void selectedFaceTargetChanged(int index, const QRect& rawBox);
    void renderer_state_changed(const QString& state_json);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void initialize(QRhiCommandBuffer* cb) override;
    void render(QRhiCommandBuffer* cb) override;
    void releaseResources() override;

private:
    void onStreamFrame(const VideoFrame& frame);
    void holdFrame(const QByteArray& data, QSize size, quint64 streamSequence);
    rerovo_vuz::PreviewSourceDescriptor describeFrame() const;
    void updateFrame();
    void resetRenderRate();
    void onDisplayStateChanged();
    void paint_overlay(QPainter& painter);

    /// Empty when there is no frame.
    QByteArray m_frameData;
    /// Raised by every frame and by clear().
    quint64 m_frameCounter = 0;
    quint64 m_streamGeneration = 0;
    /// 0 for a frame that came from no stream.
    quint64 m_streamSequence = 0;
    rerovo_vuz::RenderRateMeter m_renderRate;
    quint64 m_lastCountedFrame = 0;

    std::unique_ptr<rerovo_vuz::SingleView> m_view;
    std::unique_ptr<rerovo_vuz::RhiSurface> m_surface;
    std::unique_ptr<rerovo_vuz::StreamFeed> m_feed;
    /// Last, because its coming and going sends events to this widget.
    std::unique_ptr<rerovo_vuz::PreviewFaceOverlay> m_overlay;
};
