#include "stream/video_stream.h"

#include "control/diagnostics.h"
#include "recording/cfr_grid.h"
#include "stream/audio_recording_control.h"
#include "stream/contracts.h"
#include "stream/device_watch.h"
#include "stream/effect_configuration.h"
#include "stream/face_relay.h"
#include "stream/format_control.h"
#include "stream/light_linkage_preview.h"
#include "stream/recording_control.h"
#include "stream/snapshots.h"
#include "stream/stream_orientation.h"

using namespace rerovo_vuz;

/// What a stream is made of, and how it is wired. Each member may use those above it.
struct VideoStream::Components {
    explicit Components(VideoStream& front)
        : front(front)
    {
        // The format goes first, since choosing one clears the camera's face targets. Orientation goes last, since
        // it may begin to poll the camera.
        session.setListeners({&supervisor, &format, &delivery, &lightLinkagePreview, &effects, &lightLinkage, &faces,
                              &recording, &audioRecording, &orientation},
                             {&format, &faces, &orientation, &lightLinkagePreview, &effects, &lightLinkage});
    }

    /// A component's way to emit one of the stream's signals.
    template <class... Arguments>
    std::function<void(Arguments...)> emitter(void (VideoStream::*signal)(Arguments...))
    {
        return std::bind_front(signal, &front);
    }

    VideoStream& front;
    SerialOperationQueue queue;
    CallbackGeneration generation;
    CameraBinding camera;
    StartFailureRecord failures;
    const StreamContext context{queue, OwnerThread(front), generation, camera};

    FrameDelivery delivery{context,
                           {
                               .rawFrameReceived = emitter(&VideoStream::rawFrameReceived),
                               .finalFrameSizeChanged = emitter(&VideoStream::finalFrameSizeChanged),
                               .finalFrameAvailable = emitter(&VideoStream::finalFrameAvailable),
                               .frameReceived = emitter(&VideoStream::frameReceived),
                           }};
    Snapshots snapshots{context.owner, delivery.mailbox(), {emitter(&VideoStream::snapshotCompleted)}};
    EffectConfiguration effects{context, delivery, {emitter(&VideoStream::effectRuntimeStateChanged)}};
    StreamOrientation orientation{context, delivery, {emitter(&VideoStream::cameraOrientationChanged)}};
    RecordingControl recording{context,
                               delivery,
                               {
                                   .recordingStarted = emitter(&VideoStream::recordingStarted),
                                   .recordingStopped = emitter(&VideoStream::recordingStopped),
                                   .recordingFailed = emitter(&VideoStream::recordingFailed),
                                   .recordingWarning = emitter(&VideoStream::recordingWarning),
                               }};

    FaceRelay faces{context,
                    {
                        .faceDetectToggled = emitter(&VideoStream::faceDetectToggled),
                        .faceTrackingToggled = emitter(&VideoStream::faceTrackingToggled),
                        .faceDetectLifecycleChanged = emitter(&VideoStream::faceDetectLifecycleChanged),
                        .faceDetectStateChanged = emitter(&VideoStream::faceDetectStateChanged),
                        .faceDetectSelectionStateChanged = emitter(&VideoStream::faceDetectSelectionStateChanged),
                        .faceTrackingStateChanged = emitter(&VideoStream::faceTrackingStateChanged),
                    }};
    LightLinkagePreview lightLinkagePreview{context, {emitter(&VideoStream::lightLinkagePreviewFrameChanged)}};
    LightLinkageRelay lightLinkage{
        context,
        {
            .payloadChanged = emitter(&VideoStream::lightLinkageFacePayloadChanged),
            .analyticsChanged = emitter(&VideoStream::lightLinkageFaceAnalyticsChanged),
            .analyticsChangedV3 = emitter(&VideoStream::lightLinkageFaceAnalyticsChangedV3),
            .targetStateChangedV2 = emitter(&VideoStream::lightLinkageFaceTargetStateChangedV2),
        }};

    CaptureFormatState captureFormat{context, {emitter(&VideoStream::captureFormatStateChanged)}};
    FormatTransactions transactions{{
        .formatObservationChanged = emitter(&VideoStream::formatObservationChanged),
        .formatRequestFinished = emitter(&VideoStream::formatRequestFinished),
    }};
    ResolutionCapabilities capabilities{{emitter(&VideoStream::resolutionCapabilitiesChanged)}};

    CameraSession session{context, failures, delivery, {emitter(&VideoStream::firstFrameReceived)}};
    StreamSupervisor supervisor{context,
                                session,
                                failures,
                                transactions,
                                delivery,
                                {
                                    .stopped = emitter(&VideoStream::stopped),
                                    .streamStartFailed = emitter(&VideoStream::streamStartFailed),
                                    .streamLifecycleChanged = emitter(&VideoStream::streamLifecycleChanged),
                                }};
    FormatControl format{context,
                         {captureFormat, transactions, capabilities},
                         session,
                         supervisor,
                         failures,
                         lightLinkage,
                         {emitter(&VideoStream::stopped)}};
    AudioRecordingControl audioRecording{
        context,
        delivery,
        supervisor.lifecycle(),
        {
            .recordingAudioStateChanged = emitter(&VideoStream::recordingAudioStateChanged),
            .recordingAudioRequestRejected = emitter(&VideoStream::recordingAudioRequestRejected),
        }};

    std::optional<DeviceWatch> deviceWatch{std::bind_front(&StreamSupervisor::notifyDeviceChanged, &supervisor)};
};

VideoStream::VideoStream()
    : m_components(std::make_unique<Components>(*this))
{
    qRegisterMetaType<QList<QRect>>();
}

VideoStream::~VideoStream()
{
    // Every other thread is shown out before the first component goes. The queue is last, since the others may be
    // waiting for it.
    m_components->transactions.cancel("stream_destroyed");
    m_components->snapshots.deactivateSnapshotCompletion();
    m_components->deviceWatch.reset();
    const bool fromFrameCallback = m_components->session.shutOutFrames();
    const bool fromQueue = m_components->queue.isCurrent();
    m_components->supervisor.shutDown();
    m_components->queue.stop();
    // A slot that drops the last reference, or ends the interpreter, may destroy the stream from within the delivery
    // of a frame on the capture thread, or from within a task on the queue. The stop above has finished the take all
    // the same; that call still returns through the components, so they go as it leaves.
    if (fromFrameCallback) {
        CameraSession& session = m_components->session;
        session.keepUntilFramesLeft(std::shared_ptr<Components>(std::move(m_components)));
    } else if (fromQueue) {
        SerialOperationQueue& queue = m_components->queue;
        queue.keepUntilEnded(std::shared_ptr<Components>(std::move(m_components)));
    }
}

void VideoStream::setCameraId(const std::string& cameraId)
{
    m_components->supervisor.setCameraId(cameraId, [this] { m_components->captureFormat.reset(); });
}

bool VideoStream::startStream()
{
    return m_components->supervisor.startStream();
}

void VideoStream::stopStream()
{
    m_components->supervisor.stopStream();
}

bool VideoStream::isRunning() const
{
    return m_components->generation.isRunning();
}

quint64 VideoStream::streamGeneration() const
{
    return m_components->generation.current();
}

QString VideoStream::lastStartErrorJson() const
{
    return cameraStartFailureToJson(m_components->failures.lastStartFailure());
}

std::shared_ptr<Camera> VideoStream::camera() const
{
    return m_components->queue.invoke([this] { return m_components->camera.bound(); });
}

bool VideoStream::requestStart()
{
    return m_components->supervisor.requestStart();
}

void VideoStream::requestStop()
{
    m_components->supervisor.requestStop();
}

void VideoStream::notifyDeviceChanged(const QString& reason)
{
    m_components->supervisor.notifyDeviceChanged(reason);
}

QString VideoStream::probeStartAvailability() const
{
    return m_components->supervisor.probeStartAvailability();
}

QString VideoStream::streamLifecycleStateJson() const
{
    return m_components->supervisor.lifecycle().snapshotJson();
}

void VideoStream::setResolution(int width, int height, int fps)
{
    m_components->format.setSourceFormat({width, height, fps});
}

void VideoStream::setSourceFormat(int width, int height, int fps, VideoSourceCodec codec,
                                  SourceFormatMatchPolicy policy)
{
    m_components->format.setSourceFormat({width, height, fps, codec, policy, true});
}

bool VideoStream::requestSourceFormat(const QString& requestId, int width, int height, int fps, VideoSourceCodec codec,
                                      SourceFormatMatchPolicy policy)
{
    return m_components->format.requestSourceFormat(requestId, {width, height, fps, codec, policy, true});
}

int VideoStream::width() const
{
    return m_components->captureFormat.sourceFormat().width;
}

int VideoStream::height() const
{
    return m_components->captureFormat.sourceFormat().height;
}

int VideoStream::fps() const
{
    return m_components->captureFormat.sourceFormat().fps;
}

QString VideoStream::captureFormatStateJson() const
{
    return m_components->captureFormat.captureFormatStateJson();
}

QString VideoStream::formatObservationStateJson() const
{
    return m_components->transactions.formatObservationStateJson();
}

QString VideoStream::resolutionCapabilitiesStateJson() const
{
    return m_components->capabilities.resolutionCapabilitiesStateJson();
}

void VideoStream::setAutomaticFormatRecoveryAllowed(bool allowed)
{
    m_components->format.switches().automaticFormatRecoveryAllowed = allowed;
}

void VideoStream::setInitialActiveFormatEnabled(bool enabled)
{
    m_components->format.switches().initialActiveFormatEnabled = enabled;
}

void VideoStream::setSharedCaptureFallbackEnabled(bool enabled)
{
    m_components->format.switches().sharedCaptureFallbackEnabled = enabled;
}

quint64 VideoStream::registerFrameConsumer()
{
    return m_components->delivery.mailbox().registerConsumer();
}

void VideoStream::unregisterFrameConsumer(quint64 token)
{
    m_components->delivery.mailbox().unregisterConsumer(token);
}

VideoFrame VideoStream::takeLatestFrame(quint64 token)
{
    return m_components->delivery.mailbox().takeLatest(token);
}

void VideoStream::clearFrame()
{
    m_components->delivery.clearFrame();
}

void VideoStream::setLegacyFrameSignalEnabled(bool enabled)
{
    m_components->delivery.setLegacyFrameSignalEnabled(enabled);
}

bool VideoStream::legacyFrameSignalEnabled() const
{
    return m_components->delivery.legacyFrameSignalEnabled();
}

bool VideoStream::requestSnapshot(const QString& filePath, quint64 requestId)
{
    return m_components->snapshots.requestSnapshot(filePath, requestId);
}

bool VideoStream::saveSnapshot(const std::string& filepath)
{
    return m_components->snapshots.saveSnapshot(QString::fromStdString(filepath));
}

void VideoStream::startRecording(const std::string& filePath)
{
    m_components->recording.startRecording(filePath, std::nullopt);
}

void VideoStream::startRecording(const std::string& filePath, int quality)
{
    m_components->recording.startRecording(filePath, quality);
}

bool VideoStream::startRecordingAsync(const std::string& filePath)
{
    return m_components->recording.startRecordingAsync(filePath, recordingFpsWithoutTarget(fps()));
}

bool VideoStream::startRecordingAsync(const std::string& filePath, int targetFps)
{
    return m_components->recording.startRecordingAsync(filePath, targetFps);
}

void VideoStream::stopRecording()
{
    m_components->recording.stopRecording();
}

bool VideoStream::stopRecordingAsync()
{
    return m_components->recording.stopRecordingAsync();
}

bool VideoStream::isRecording() const
{
    return m_components->recording.isRecording();
}

void VideoStream::setRecordingQuality(int quality)
{
    m_components->recording.setRecordingQuality(quality);
}

QString VideoStream::recordingAudioInputsStateJson(const QString& cameraId)
{
    return QString::fromStdString(Camera::recordingAudioInputsStateJson(cameraId.toStdString()));
}

QString VideoStream::recordingAudioInputsStateJsonV2(const QString& cameraId)
{
    return QString::fromStdString(Camera::recordingAudioInputsStateJsonV2(cameraId.toStdString()));
}

bool VideoStream::startRecordingWithAudioAsync(const std::string& filePath, int targetFps, const QString& requestJson)
{
    return startRecordingWithAudioContextAsync({}, filePath, targetFps, requestJson);
}

bool VideoStream::startRecordingWithAudioContextAsync(const QString& sourceId, const std::string& filePath,
                                                      int targetFps, const QString& requestJson)
{
    return m_components->audioRecording.start(sourceId, filePath, targetFps, requestJson);
}

bool VideoStream::stopRecordingWithAudioAsync(const QString& sessionId)
{
    return m_components->audioRecording.stop(sessionId);
}

void VideoStream::setCameraRotation(int degrees)
{
    m_components->orientation.setCameraRotation(degrees);
}

void VideoStream::setCameraRotationMode(bool automatic, int manualRotation)
{
    m_components->orientation.setCameraRotationMode(automatic, manualRotation);
}

void VideoStream::setAutoCameraOrientationEnabled(bool enabled)
{
    m_components->orientation.setAutoCameraOrientationEnabled(enabled);
}

bool VideoStream::autoCameraOrientationEnabled() const
{
    return m_components->orientation.autoCameraOrientationEnabled();
}

void VideoStream::setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_components->orientation.setFinalFrameTransform({flipHorizontal, flipVertical, rotationDegrees});
}

QString VideoStream::cameraOrientationStateJson(const QString& cameraId)
{
    return toJson(CameraOrientationRegistry::instance().state(cameraId.toStdString()));
}

bool VideoStream::suspendCameraOrientationPolling(const QString& cameraId, const QString& ownerToken, int waitMs)
{
    return CameraOrientationRegistry::instance().suspend(cameraId.toStdString(), ownerToken.toStdString(),
                                                         std::chrono::milliseconds(waitMs));
}

void VideoStream::resumeCameraOrientationPolling(const QString& cameraId, const QString& ownerToken)
{
    CameraOrientationRegistry::instance().resume(cameraId.toStdString(), ownerToken.toStdString());
}

void VideoStream::enablePrivateProtocolDiagnostics()
{
    rerovo_vuz::enablePrivateProtocolDiagnostics();
}

void VideoStream::setBeautyEnabled(bool enabled)
{
    m_components->effects.set(&SettingsStore::setBeautyEnabled, enabled);
}

void VideoStream::setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity)
{
    constexpr BeautyEffectSettings kDefaults;
    m_components->effects.set(&SettingsStore::setBeautyParams, orDefault(masterIntensity, kDefaults.masterIntensity),
                              orDefault(smooth, kDefaults.smooth), orDefault(sharp, kDefaults.sharp),
                              orDefault(clarity, kDefaults.clarity));
}

void VideoStream::setBeautyWhiten(float intensity)
{
    m_components->effects.set(&SettingsStore::setBeautyWhiten, orDefault(intensity, BeautyEffectSettings().whiten));
}

void VideoStream::setBeautyWhitenMode(int mode)
{
    m_components->effects.set(&SettingsStore::setBeautyWhitenMode, mode);
}

void VideoStream::setReshapeEnabled(bool enabled)
{
    m_components->effects.set(&SettingsStore::setReshapeEnabled, enabled);
}

void VideoStream::setReshapeParams(float eyeSize, float slimEye)
{
    constexpr BeautyEffectSettings kDefaults;
    m_components->effects.set(&SettingsStore::setReshapeParams, orDefault(eyeSize, kDefaults.eyeSize),
                              orDefault(slimEye, kDefaults.slimEye));
}

void VideoStream::setFaceMode(int faceMode, float intensity)
{
    m_components->effects.set(&SettingsStore::setFaceMode, faceMode,
                              orDefault(intensity, BeautyEffectSettings().faceModeIntensity));
}

void VideoStream::retryBeautyEffect()
{
    m_components->effects.retryBeautyEffect();
}

void VideoStream::setVirtualBackgroundEnabled(bool enabled)
{
    m_components->effects.set(&SettingsStore::setVirtualBackgroundEnabled, enabled);
}

void VideoStream::setVirtualBackgroundImage(const std::string& path)
{
    m_components->effects.set(&SettingsStore::setVirtualBackgroundImage, path);
}

void VideoStream::setVirtualBackgroundFilter(const std::string& filterPath, float intensity)
{
    m_components->effects.setVirtualBackgroundFilter(filterPath, intensity);
}

void VideoStream::setVirtualBackgroundGreenScreen(bool enabled)
{
    m_components->effects.set(&SettingsStore::setGreenScreenEnabled, enabled);
}

void VideoStream::setVirtualBackgroundGreenScreenBackgroundEnabled(bool enabled)
{
    m_components->effects.set(&SettingsStore::setGreenScreenBackgroundEnabled, enabled);
}

void VideoStream::setVirtualBackgroundGreenScreenAutoColor(bool enabled)
{
    m_components->effects.set(&SettingsStore::setGreenScreenAutoColor, enabled);
}

void VideoStream::setVirtualBackgroundGreenScreenColor(int red, int green, int blue)
{
    m_components->effects.set(&SettingsStore::setGreenScreenColor, red, green, blue);
}

void VideoStream::setVirtualBackgroundGreenScreenProcessParam(float color, float intensity, float spill,
                                                              float edgeSmooth, float detail)
{
    const GreenScreenSettings defaults;
    m_components->effects.set(&SettingsStore::setGreenScreenProcessParam, orDefault(color, defaults.color),
                              orDefault(intensity, defaults.intensity), orDefault(spill, defaults.spill),
                              orDefault(edgeSmooth, defaults.edgeSmooth), orDefault(detail, defaults.detail));
}

void VideoStream::setVirtualBackgroundGreenScreenParamI(int paramType, int value)
{
    m_components->effects.set(&SettingsStore::setGreenScreenParamI, paramType, value);
}

void VideoStream::setVirtualBackgroundGreenScreenParamF(int paramType, float value)
{
    if (std::isnan(value))
        return m_components->effects.set(&SettingsStore::forgetGreenScreenParamF, paramType);
    m_components->effects.set(&SettingsStore::setGreenScreenParamF, paramType, value);
}

void VideoStream::setVirtualBackgroundGreenScreenUniformParam(int uniformType, float value)
{
    if (std::isnan(value))
        return m_components->effects.set(&SettingsStore::forgetGreenScreenUniformParam, uniformType);
    m_components->effects.set(&SettingsStore::setGreenScreenUniformParam, uniformType, value);
}

void VideoStream::clearVirtualBackground()
{
    m_components->effects.clearVirtualBackground();
}

bool VideoStream::beautyEnabled() const
{
    return m_components->effects.settings().beauty.beautyEnabled;
}

bool VideoStream::reshapeEnabled() const
{
    return m_components->effects.settings().beauty.reshapeEnabled;
}

bool VideoStream::virtualBackgroundEnabled() const
{
    return m_components->effects.settings().virtualBackgroundEnabled;
}

std::string VideoStream::virtualBackgroundImage() const
{
    return m_components->effects.virtualBackgroundImage();
}

std::string VideoStream::virtualBackgroundFilter() const
{
    return m_components->effects.settings().filterPath;
}

bool VideoStream::virtualBackgroundGreenScreen() const
{
    return m_components->effects.settings().greenScreenEnabled;
}

bool VideoStream::virtualBackgroundGreenScreenBackgroundEnabled() const
{
    return m_components->effects.settings().greenScreenBackgroundEnabled;
}

QString VideoStream::effectRuntimeStateJson() const
{
    return m_components->effects.effectRuntimeStateJson();
}

void VideoStream::setFaceDetect(bool enable, const std::string& modelPath)
{
    m_components->faces.setFaceDetect(enable, modelPath);
}

void VideoStream::setFaceTracking(bool enable, const std::string& modelPath)
{
    m_components->faces.setFaceTracking(enable, modelPath);
}

void VideoStream::setFaceDetectRotation(int degrees)
{
    m_components->orientation.setFaceDetectRotation(degrees);
}

void VideoStream::setSelectedFaceIndex(int index)
{
    m_components->faces.setSelectedFaceIndex(index);
}

void VideoStream::setSelectedFaceTarget(int index, const QRect& rawBox)
{
    m_components->faces.setSelectedFaceTarget(index, rawBox);
}

void VideoStream::setPanTiltDivisor(int panDivisor, int tiltDivisor)
{
    m_components->faces.setPanTiltDivisor(panDivisor, tiltDivisor);
}

QString VideoStream::faceDetectLifecycleStateJson() const
{
    return m_components->faces.faceDetectLifecycleStateJson();
}

void VideoStream::setLightLinkagePreviewEnabled(bool enabled)
{
    m_components->lightLinkagePreview.setEnabled(enabled);
}

void VideoStream::setLightLinkageFaceSelectionEnabled(bool enabled)
{
    m_components->lightLinkage.setFaceSelectionEnabled(enabled);
}

void VideoStream::setLightLinkageFaceTargetModeEnabled(bool enabled)
{
    m_components->lightLinkage.setFaceTargetModeEnabled(enabled);
}

void VideoStream::setLightLinkageSelectedFaceTarget(int index, const QRect& rawBox)
{
    m_components->lightLinkage.setSelectedFaceTarget(index, rawBox);
}

void VideoStream::clearLightLinkageSelectedFaceTarget()
{
    clearLightLinkageFaceTarget(0);
}

bool VideoStream::commitLightLinkageFaceTarget(quint64 nativeGeneration, quint64 selectionRevision, quint64 requestId)
{
    return m_components->lightLinkage.commitFaceTarget({nativeGeneration, selectionRevision, requestId});
}

bool VideoStream::rebindLightLinkageFaceTarget(quint64 nativeGeneration, quint64 targetRevision, quint64 requestId)
{
    return m_components->lightLinkage.rebindFaceTarget({nativeGeneration, targetRevision, requestId});
}

void VideoStream::clearLightLinkageFaceTarget(quint64 requestId)
{
    m_components->lightLinkage.clearFaceTarget(requestId);
}

QString VideoStream::lightLinkageFaceTargetStateJson() const
{
    return m_components->lightLinkage.faceTargetStateJson();
}

QString VideoStream::runtimeContractJson()
{
    return contracts::runtime();
}

QString VideoStream::formatTransactionContractJson()
{
    return contracts::formatTransaction();
}

QString VideoStream::recordingAudioContractJson()
{
    return contracts::recordingAudio();
}

QString VideoStream::recordingAudioDeferredStartContractJson()
{
    return contracts::recordingAudioDeferredStart();
}

int VideoStream::configurationDispatchSchema()
{
    return 1;
}

bool VideoStream::discoveryIdle()
{
    return true;
}
