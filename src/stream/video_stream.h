#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/camera/source_format.h>
#include <rerovo_vuz/frames/video_frame.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <string>

namespace rerovo_vuz {
class Camera;
class SourceOperations;
} // namespace rerovo_vuz

/// One camera, as a stream of final NV12 frames.
///
/// Any thread may call any method. Camera operations run one at a time on a thread of the stream's own; a method
/// marked "waits" returns once its turn there has come and gone. Settings may be given at any time and survive a stop.
///
/// The thread that owns the stream must run an event loop, and is the one to destroy it. Signals come from several
/// threads, so connect directly only what is quick and thread-safe.
class REROVO_VUZ_EXPORT VideoStream : public QObject {
    Q_OBJECT

public:
    VideoStream();
    /// Stops the camera and waits for a frame callback under way. Emits no stopped().
    ~VideoStream() override;

    // Running once

    /// Waits. A running stream stops when the id changes; a managed one goes on with the new camera.
    void setCameraId(const std::string& cameraId);
    /// Waits. On false, lastStartErrorJson() says why.
    bool startStream();
    /// Waits.
    void stopStream();
    bool isRunning() const;
    /// Raised by every start and every stop of the camera.
    quint64 streamGeneration() const;
    QString lastStartErrorJson() const;
    /// Waits. Empty while stopped.
    std::shared_ptr<rerovo_vuz::Camera> camera() const;

    // Running managed: the stream keeps trying until requestStop()

    /// False without a camera id.
    bool requestStart();
    void requestStop();
    /// Cuts short the wait for a missing camera.
    void notifyDeviceChanged(const QString& reason);
    /// Waits. Whether a start would find the camera, without starting it.
    QString probeStartAvailability() const;
    QString streamLifecycleStateJson() const;

    // Capture format

    /// Waits, and restarts a running camera.
    void setResolution(int width, int height, int fps);
    /// Waits, and restarts a running camera.
    void setSourceFormat(int width, int height, int fps, VideoSourceCodec codec, SourceFormatMatchPolicy policy);
    /// True means accepted; exactly one formatRequestFinished() then gives the outcome.
    bool requestSourceFormat(const QString& requestId, int width, int height, int fps, VideoSourceCodec codec,
                             SourceFormatMatchPolicy policy);
    /// The format asked for, which need not be the one delivered.
    int width() const;
    int height() const;
    int fps() const;
    QString captureFormatStateJson() const;
    QString formatObservationStateJson() const;
    QString resolutionCapabilitiesStateJson() const;
    /// These three are remembered and change nothing.
    void setAutomaticFormatRecoveryAllowed(bool allowed);
    void setInitialActiveFormatEnabled(bool enabled);
    void setSharedCaptureFallbackEnabled(bool enabled);

    // Frames

    quint64 registerFrameConsumer();
    void unregisterFrameConsumer(quint64 token);
    /// The newest frame, once per consumer; an invalid one when there is nothing new.
    VideoFrame takeLatestFrame(quint64 token);
    void clearFrame();
    /// Whether frameReceived() is emitted.
    void setLegacyFrameSignalEnabled(bool enabled);
    bool legacyFrameSignalEnabled() const;
    /// True when snapshotCompleted() will follow. PNG or JPEG by the suffix; replaces an existing file.
    bool requestSnapshot(const QString& filePath, quint64 requestId);
    /// The same on the calling thread.
    bool saveSnapshot(const std::string& filepath);

    // Recording to MP4. All wait. A start needs a published frame, whose size the recording keeps.

    /// At the camera's negotiated rate. No signal reports this start; isRecording() tells how it went.
    void startRecording(const std::string& filePath);
    void startRecording(const std::string& filePath, int quality);
    /// At fps(). True when recordingStarted(), recordingFailed() or recordingStopped() will follow.
    bool startRecordingAsync(const std::string& filePath);
    bool startRecordingAsync(const std::string& filePath, int targetFps);
    /// Returns once the file is finished.
    void stopRecording();
    /// True when it began a stop.
    bool stopRecordingAsync();
    /// From the start until the file is finished.
    bool isRecording() const;
    /// 0 (low) to 3 (highest). Unlike the other settings it lasts only until the stream stops, and is then 3 again.
    void setRecordingQuality(int quality);

    // Recording from chosen microphones, for a stream that requestStart() has made ready. All wait.

    /// The microphones to choose from, in schema 1 and in schema 2.
    static QString recordingAudioInputsStateJson(const QString& cameraId);
    static QString recordingAudioInputsStateJsonV2(const QString& cameraId);
    /// False comes after recordingAudioRequestRejected() has told why.
    bool startRecordingWithAudioAsync(const std::string& filePath, int targetFps, const QString& requestJson);
    bool stopRecordingWithAudioAsync(const QString& sessionId);

    // Orientation, in degrees counter-clockwise

    /// Waits. Applied before the effects.
    void setCameraRotation(int degrees);
    void setCameraRotationMode(bool automatic, int manualRotation);
    void setAutoCameraOrientationEnabled(bool enabled);
    bool autoCameraOrientationEnabled() const;
    /// Applied after the effects, mirrors first.
    void setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);

    /// The roll that was last read from a camera, by whichever stream.
    static QString cameraOrientationStateJson(const QString& cameraId);
    /// Keeps all streams from asking a camera for its roll, until every owner has resumed. True when no question is
    /// under way after at most `waitMs`.
    static bool suspendCameraOrientationPolling(const QString& cameraId, const QString& ownerToken, int waitMs);
    static void resumeCameraOrientationPolling(const QString& cameraId, const QString& ownerToken);
    /// Logs every camera transaction at DEBUG from now on.
    static void enablePrivateProtocolDiagnostics();

    // Effects. The setters return at once; the getters wait.

    void setBeautyEnabled(bool enabled);
    void setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity);
    void setBeautyWhiten(float intensity);
    void setBeautyWhitenMode(int mode);
    void setReshapeEnabled(bool enabled);
    void setReshapeParams(float eyeSize, float slimEye);
    void setFaceMode(int faceMode, float intensity);
    void retryBeautyEffect();
    void setVirtualBackgroundEnabled(bool enabled);
    void setVirtualBackgroundImage(const std::string& path);
    /// `filterPath` names a .cube colour table.
    void setVirtualBackgroundFilter(const std::string& filterPath, float intensity = 0.5);
    void setVirtualBackgroundGreenScreen(bool enabled);
    void setVirtualBackgroundGreenScreenBackgroundEnabled(bool enabled);
    void setVirtualBackgroundGreenScreenAutoColor(bool enabled);
    void setVirtualBackgroundGreenScreenColor(int red, int green, int blue);
    void setVirtualBackgroundGreenScreenProcessParam(float color, float intensity, float spill, float edgeSmooth,
                                                     float detail);
    void setVirtualBackgroundGreenScreenParamI(int paramType, int value);
    void setVirtualBackgroundGreenScreenParamF(int paramType, float value);
    void setVirtualBackgroundGreenScreenUniformParam(int uniformType, float value);
    /// Also turns off beauty and the colour table.
    void clearVirtualBackground();
    bool beautyEnabled() const;
    bool reshapeEnabled() const;
    bool virtualBackgroundEnabled() const;
    std::string virtualBackgroundImage() const;
    std::string virtualBackgroundFilter() const;
    bool virtualBackgroundGreenScreen() const;
    bool virtualBackgroundGreenScreenBackgroundEnabled() const;
    /// Does not wait. Empty until the running camera's effects have reported.
    QString effectRuntimeStateJson() const;

    // Faces, with boxes in the camera's own frame. The setters wait.

    void setFaceDetect(bool enable, const std::string& modelPath);
    void setFaceTracking(bool enable, const std::string& modelPath);
    void setFaceDetectRotation(int degrees);
    void setSelectedFaceIndex(int index);
    void setSelectedFaceTarget(int index, const QRect& rawBox);
    void setPanTiltDivisor(int panDivisor, int tiltDivisor);
    QString faceDetectLifecycleStateJson() const;

    // Light linkage: one chosen face, followed and published. All but the first and the last wait.

    void setLightLinkagePreviewEnabled(bool enabled);
    void setLightLinkageFaceSelectionEnabled(bool enabled);
    void setLightLinkageFaceTargetModeEnabled(bool enabled);
    void setLightLinkageSelectedFaceTarget(int index, const QRect& rawBox);
    void clearLightLinkageSelectedFaceTarget();
    bool commitLightLinkageFaceTarget(quint64 nativeGeneration, quint64 selectionRevision, quint64 requestId);
    bool rebindLightLinkageFaceTarget(quint64 nativeGeneration, quint64 targetRevision, quint64 requestId);
    void clearLightLinkageFaceTarget(quint64 requestId);
    QString lightLinkageFaceTargetStateJson() const;

    // What this build speaks

    static QString runtimeContractJson();
    static QString formatTransactionContractJson();
    static QString recordingAudioContractJson();
    static QString recordingAudioDeferredStartContractJson();
    static int configurationDispatchSchema();
    static bool discoveryIdle();

signals:
    void effectRuntimeStateChanged(const QString& stateJson);
    void stopped();
    void finalFrameAvailable();
    void finalFrameSizeChanged(int width, int height, quint64 generation);
    void frameReceived(const QByteArray& data, int width, int height);
    void rawFrameReceived(const QByteArray& data, int width, int height);
    void lightLinkagePreviewFrameChanged(const QByteArray& data, int width, int height, int pixelFormat);
    void cameraOrientationChanged(int rawRollDegrees, int normalizedRotation, quint64 revision);
    void faceTrackingStateChanged(const QList<QRect>& detectedFaceBboxes, const QRect& trackedFaceBbox);
    void faceTrackingToggled(bool enable);
    void faceDetectStateChanged(const QList<QRect>& detectedFaceBboxes, const QByteArray& faceData);
    void faceDetectSelectionStateChanged(const QList<QRect>& detectedFaceBboxes, int selectedFaceIndex,
                                         const QByteArray& faceData);
    void faceDetectLifecycleChanged(const QString& stateJson);
    void lightLinkageFacePayloadChanged(const QList<QRect>& faceBboxes, int faceDataWidth, int faceDataHeight,
                                        const QByteArray& faceData);
    void lightLinkageFaceAnalyticsChanged(const QList<QRect>& rawFaceBboxes, const QList<QRect>& analyticsFaceBboxes,
                                          int selectedFaceIndex, int faceDataWidth, int faceDataHeight,
                                          const QByteArray& faceData);
    void lightLinkageFaceAnalyticsChangedV3(quint64 nativeGeneration, quint64 selectionRevision,
                                            const QList<QRect>& rawFaceBboxes, const QList<QRect>& analyticsFaceBboxes,
                                            int selectedFaceIndex, int faceDataWidth, int faceDataHeight,
                                            const QByteArray& faceData);
    void lightLinkageFaceTargetStateChangedV2(quint64 nativeGeneration, quint64 requestId, quint64 targetRevision,
                                              const QString& state, const QString& reason);
    void faceDetectToggled(bool enable);
    void firstFrameReceived();
    void recordingStarted(const QString& filePath);
    void recordingStopped(const QString& filePath);
    void recordingFailed(const QString& operation, const QString& filePath, const QString& error);
    void recordingWarning(const QString& code, const QString& filePath, const QString& message);
    /// Never emitted: a recording keeps its frame rate or stops.
    void recordingDegraded(const QString& filePath, int requestedFps, int effectiveFps, const QString& reason);
    void recordingAudioStateChanged(const QString& stateJson);
    void recordingAudioRequestRejected(const QString& rejectionJson);
    void snapshotCompleted(quint64 requestId, const QString& filePath, bool success, const QString& errorCode);
    /// A stream that is not managed failed while running.
    void streamStartFailed(const QString& errorJson);
    void streamLifecycleChanged(const QString& stateJson);
    void captureFormatStateChanged(const QString& stateJson);
    void resolutionCapabilitiesChanged(const QString& stateJson);
    void formatObservationChanged(const QString& stateJson);
    void formatRequestFinished(const QString& requestId, const QString& resultJson);

private:
    friend class rerovo_vuz::SourceOperations;

    /// For a manager, whose requests name their source.
    bool startRecordingWithAudioContextAsync(const QString& sourceId, const std::string& filePath, int targetFps,
                                             const QString& requestJson);

    struct Components;
    std::unique_ptr<Components> m_components;
};
