#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/camera/format_request.h>
#include <rerovo_vuz/camera/raw_frame_callback.h>
#include <rerovo_vuz/camera/start_failure.h>
#include <rerovo_vuz/control/private_protocol.h>
#include <rerovo_vuz/control/standard_controls.h>
#include <rerovo_vuz/effects/effect_settings.h>
#include <rerovo_vuz/faces/face_requests.h>
#include <rerovo_vuz/faces/face_targets.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace rerovo_vuz {

namespace platform {
class CaptureRuntime;
}

class CaptureSession;
class EffectWorker;
class FaceDetector;
class FaceTracker;
class Recorder;
class RecordingAudio;
class SettingsStore;
struct FaceAnalysisBuffers;
struct FaceWorkerContext;

/// One video capture device, with everything that works on its frames.
///
/// Starting, stopping and probing belong to one thread at a time; any thread may use the settings and the getters.
/// Signals come on the thread that has the news. A camera needs no event loop, and its last reference may be
/// dropped on any thread, the capture thread included.
class REROVO_VUZ_EXPORT Camera : public QObject, public std::enable_shared_from_this<Camera> {
    Q_OBJECT

public:
    Camera();
    Camera(std::string friendlyName, std::string cameraId, std::string symbolicLink, std::uint16_t vid,
           std::uint16_t pid, std::string usbInstanceKey);
    ~Camera() override;

    // Identity. All texts are UTF-8.
    std::string id() const { return m_identity.cameraId; }
    const std::string& friendlyName() const { return m_identity.friendlyName; }
    /// The path that opens the device.
    const std::string& symbolicLink() const { return m_identity.symbolicLink; }
    std::uint16_t vid() const { return m_identity.vid; }
    std::uint16_t pid() const { return m_identity.pid; }
    const std::string& usbInstanceKey() const { return m_identity.usbInstanceKey; }
    /// Tells apart the objects that stand for one device.
    std::uint64_t instanceId() const { return m_instanceId; }

    // Capture
    /// When it returns false, lastStartFailure() says why.
    bool start(RawFrameCallback onFrame);
    /// Closes the device. It does not wait for a frame callback under way, so that one may itself ask for the stop.
    void stop();
    /// Opens the device ahead of a start, to see whether it can be had.
    CameraStartFailureInfo prepareMediaSource();
    bool isCapturing() const;
    CameraStartFailureInfo lastStartFailure() const;

    // Format
    void setRequestedResolution(std::uint64_t width, std::uint64_t height, std::uint64_t fps);
    void setRequestedSourceFormat(std::uint64_t width, std::uint64_t height, std::uint64_t fps, VideoSourceCodec codec,
                                  SourceFormatMatchPolicy policy);
    /// A start overwrites its resolution with the active one.
    FormatRequest requestedFormat() const;
    /// What the device says it delivers; zero when it would not say.
    CameraResolution activeFormat() const;
    NativeFrameTiming nativeFrameTiming() const;
    /// What the device offered at the last start.
    std::vector<CameraResolution> cachedResolutions() const;

    // Beauty
    void setBeautyEnabled(bool enabled);
    void setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity);
    void setBeautyWhiten(float intensity);
    void setBeautyWhitenMode(int mode);
    void setReshapeEnabled(bool enabled);
    void setReshapeParams(float eyeSize, float slimEye);
    void setFaceMode(int faceMode, float intensity);
    void retryBeautyEffect();
    BeautyEffectSettings beautySettings() const;

    // Orientation
    void setCameraRotation(int degrees);
    void setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);

    // Background, filter and green screen
    void setVirtualBackgroundEnabled(bool enabled);
    void setVirtualBackgroundImage(const std::string& path);
    void clearVirtualBackgroundImage();
    void setVirtualBackgroundFilter(const std::string& filterPath, float intensity);
    void setVirtualBackgroundGreenScreen(bool enabled);
    void setVirtualBackgroundGreenScreenBackgroundEnabled(bool enabled);
    void setVirtualBackgroundGreenScreenAutoColor(bool enabled);
    void setVirtualBackgroundGreenScreenColor(int red, int green, int blue);
    void setVirtualBackgroundGreenScreenProcessParam(float color, float intensity, float spill, float edgeSmooth,
                                                     float detail);
    void setVirtualBackgroundGreenScreenParamF(int paramType, float value);
    void setVirtualBackgroundGreenScreenParamI(int paramType, int value);
    void setVirtualBackgroundGreenScreenUniformParam(int uniformType, float value);
    void setVirtualBackgroundGreenScreenSettings(const GreenScreenSettings& settings);
    std::string virtualBackgroundImage() const;
    std::string virtualBackgroundFilterName() const;
    float virtualBackgroundFilterStrength() const;
    bool virtualBackgroundGreenScreenEnabled() const;
    GreenScreenSettings virtualBackgroundGreenScreenSettings() const;

    EffectRequestSnapshot effectRequestSnapshot() const;

    // The effect worker. The setters, start() and stop() see to the first four.
    void refreshEffectWorker();
    void resumeEffectWorker();
    void wakeEffectWorker();
    void stopEffectWorker();
    /// While the rotation follows the camera's own sensor, the worker is kept ready for the first turn.
    void setCameraOrientationAttached(bool attached);

    // The control channel. A call may take as long as its deadline, a second or two.
    const PrivateProtocol& privateProtocol() const { return m_privateProtocol; }
    bool isOrientationCapableModel() const { return m_privateProtocol.isOrientationCapableModel(); }
    CameraOrientationSample queryCameraOrientation() const { return m_privateProtocol.queryCameraOrientation(); }
    bool panTiltRelative(std::int16_t pan, std::int16_t tilt) { return m_privateProtocol.panTiltRelative(pan, tilt); }
    std::vector<CameraControl> enumerateStandardControls() { return m_standardControls.enumerateStandardControls(); }

    // Faces
    void setFaceDetect(bool enable, const std::string& modelPath, quint64 requestId);
    void setFaceTracking(bool enable, const std::string& modelPath);
    void setFaceDetectRotation(int degrees);
    void setPanTiltDivisor(int panDivisor, int tiltDivisor);
    const FaceRequests& faceRequests() const { return m_faceRequests; }

    /// Ignored while there is a target already.
    void setSelectedFaceTarget(int index, int left, int top, int right, int bottom);
    void updateSelectedFaceTarget(int index, int left, int top, int right, int bottom);
    void setSelectedFaceIndex(int index);
    void clearSelectedFaceTarget();
    FaceTargetSnapshot selectedFaceTarget() const;

    // Light linkage
    void setLightLinkagePreviewEnabled(bool enabled);
    void setLightLinkageFaceSelectionEnabled(bool enabled);
    void setLightLinkageFaceTargetModeEnabled(bool enabled);
    bool lightLinkageFaceSelectionEnabled() const;
    bool lightLinkageFaceTargetModeEnabled() const;

    /// The user's choice, which stays marked as such until it is cleared.
    void setLightLinkageSelectedFaceTarget(int index, int left, int top, int right, int bottom);
    void updateLightLinkageSelectedFaceTarget(int index, int left, int top, int right, int bottom);
    void clearLightLinkageSelectedFaceTarget();
    FaceTargetSnapshot lightLinkageSelectedFaceTarget() const;
    bool lightLinkageSelectedFaceTargetUserLocked() const;

    // Recording. The quality and the canvas apply to the recordings that are started afterwards.
    void setRecordingQuality(int quality);
    void setRecordingFixedCanvas(bool enabled, int width, int height);
    /// At the negotiated frame rate. No signal reports this start.
    bool startRecording(const std::string& path);
    bool startRecording(const std::string& path, int quality);
    /// True when a signal will tell how the start went.
    bool startRecordingAsync(const std::string& path, int targetFps);
    bool startRecordingWithAudioAsync(const std::string& path, int targetFps, std::shared_ptr<RecordingAudio> audio);
    /// The microphones that such a recording can choose from, in schema 1 and in schema 2.
    static std::string recordingAudioInputsStateJson(const std::string& cameraId);
    static std::string recordingAudioInputsStateJsonV2(const std::string& cameraId);
    /// Returns once the file is finished, so it is not for a direct slot of a recording's signal.
    void stopRecording();
    bool stopRecordingAsync();
    bool isRecording() const;
    /// Offers a final NV12 frame. Never waits for the encoder.
    bool submitRecordingFrame(const QByteArray& nv12, int width, int height);

signals:
    void faceTrackingStateChanged(QList<QRect> boxes, QRect trackedBox);
    void faceDetectStateChanged(QList<QRect> boxes, QByteArray faceData);
    void faceDetectSelectionStateChanged(QList<QRect> boxes, int selectedFaceIndex, QByteArray faceData);
    void faceDetectLifecycleChanged(qulonglong requestId, QString state, QString failureStage, QString reason,
                                    qlonglong modelValidationMs, qlonglong sdkInitializationMs, qlonglong threadStartMs,
                                    qlonglong firstAnalysisMs);
    void lightLinkageFacePayloadChanged(QList<QRect> faceBboxes, int faceDataWidth, int faceDataHeight,
                                        QByteArray faceData);
    void lightLinkageFaceAnalyticsChanged(QList<QRect> rawFaceBboxes, QList<QRect> analyticsFaceBboxes,
                                          int selectedFaceIndex, int faceDataWidth, int faceDataHeight,
                                          QByteArray faceData);
    void virtualBackgroundFrameChanged(QByteArray frameData, int width, int height, int pixelFormat);
    void finalFrameWithOrientation(QByteArray data, int width, int height, int pixelFormat, int physicalRotation,
                                   bool flipHorizontal, bool flipVertical, int userRotation);
    void effectRuntimeStateChanged(QString stateJson);
    void lightLinkagePreviewFrameChanged(QByteArray frameData, int width, int height, int pixelFormat);
    void recordingStarted(QString filePath);
    void recordingAudioStateChanged(QString stateJson);
    void recordingStopped(QString filePath);
    void recordingFailed(QString operation, QString filePath, QString error);
    void recordingWarning(QString code, QString filePath, QString message);
    void recordingDegraded(QString filePath, int requestedFps, int effectiveFps, QString reason);
    /// The device stopped delivering. It stays open until stop(), and lastStartFailure() says what happened.
    void streamStartFailedAsync();

private:
    struct Identity {
        std::string friendlyName;
        std::string cameraId;
        std::string symbolicLink;
        std::uint16_t vid = 0;
        std::uint16_t pid = 0;
        std::string usbInstanceKey;
    };

    explicit Camera(Identity identity);

    CameraAddress address() const;
    FaceWorkerContext faceWorkerContext();
    void acquireMediaFoundation();
    void startWorkers();
    void finishRecording(const char* trigger);
    void stopWorkers();
    void forgetFaceSelection();
    void requestFormat(const FormatRequest& request);

    const Identity m_identity;
    const std::uint64_t m_instanceId;

    // Each member may use those above it.
    std::unique_ptr<platform::CaptureRuntime> m_runtime;
    const PrivateProtocol m_privateProtocol{address()};
    StandardControls m_standardControls{address()};
    const std::unique_ptr<SettingsStore> m_settings;
    FaceRequests m_faceRequests;
    TrackingTarget m_trackingTarget;
    LightLinkageTarget m_lightLinkageTarget;
    const std::unique_ptr<FaceAnalysisBuffers> m_faceAnalysisBuffers;
    const std::unique_ptr<Recorder> m_recorder;
    const std::unique_ptr<CaptureSession> m_session;
    const std::unique_ptr<EffectWorker> m_effectWorker;
    const std::unique_ptr<FaceTracker> m_faceTracker;
    const std::unique_ptr<FaceDetector> m_faceDetector;
};

/// A new Camera for each capture device, in the system's order and without our own virtual camera. Empty when the
/// system cannot list them. May throw when a device's path is not valid text.
REROVO_VUZ_EXPORT std::vector<std::shared_ptr<Camera>> enumerateVideoDevices();

} // namespace rerovo_vuz
