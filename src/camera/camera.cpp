/*
 * Ties one capture device to its session, settings store, effect worker, two face workers and
 * recorder; most methods only forward to the member that does the work. A frame's arrival in the
 * session wakes the effect worker, whose finished frame goes to the recorder and then out through
 * signals. Face results also leave as signals, and the face workers, the session and the effect
 * worker share the analysis buffers. The free functions at the top build the callbacks that lead
 * from those members back to the camera. Starting opens the session, then reads, then starts the
 * workers; stopping ends the recording before the workers and closes the session last.
 */
#include "camera/camera.h"

#include "audio/default_microphone_audio.h"
#include "audio/input_inventory.h"
#include "base/console.h"
#include "base/logging.h"
#include "camera/capture_session.h"
#include "effects/effect_worker.h"
#include "faces/face_detector.h"
#include "faces/face_tracker.h"
#include "recording/recorder.h"

namespace rerovo_vuz {
namespace {

// Atomic, so that cameras created on different threads still get different numbers. Counting
// starts at 1: the first camera gets 1, the second 2.
std::atomic<std::uint64_t> nextInstanceId = 1;

// Designated initializers must follow the order in which the struct declares its fields, hence
// bottom first. Naming them keeps the edges from being swapped: a plain {left, top, right, bottom}
// would put left into bottom.
FaceTargetRect boxOf(int left, int top, int right, int bottom)
{
    return {.bottom = bottom, .right = right, .top = top, .left = left};
}

// The recorder gets this wrapped in a callback, so each call reads the camera's state at that
// moment instead of the state at construction.
RecordingSource recordingSourceOf(const Camera& camera)
{
    const std::uint64_t fps = camera.requestedFormat().resolution.fps;
    const NativeFrameTiming native = camera.nativeFrameTiming();
    // A rate that does not fit an int becomes 0 instead of a wrapped number: 30 stays 30,
    // 3000000000 gives 0. The native fraction goes along because a whole number cannot hold a rate
    // such as 30000/1001, about 29.97.
    return {camera.isCapturing(), std::in_range<int>(fps) ? static_cast<int>(fps) : 0, native.numerator,
            native.denominator};
}

// Turns the recorder's reports, which carry std::string texts, into Qt signals. The callbacks keep
// a reference to the camera, so they must not be called after it is gone; the recorder that holds
// them is one of its members.
RecorderReports recordingSignalsOf(Camera& camera)
{
    const auto emitter = [&camera](auto signal) {
        // Converts each text from UTF-8 and passes them on in the order given. The number of texts
        // has to match the signal: one for recordingStopped, three for recordingFailed.
        return [&camera, signal](const auto&... texts) { emit(camera.*signal)(QString::fromStdString(texts)...); };
    };
    return {
        .started = emitter(&Camera::recordingStarted),
        .stopped = emitter(&Camera::recordingStopped),
        .failed = emitter(&Camera::recordingFailed),
        .warning = emitter(&Camera::recordingWarning),
        .audioStateChanged = emitter(&Camera::recordingAudioStateChanged),
    };
}

// The effect worker reaches the camera and the settings only through these callbacks. Both are
// held by reference; the class declares the settings store above the worker, so the store is
// destroyed after it.
EffectWorkerHooks effectHooksOf(Camera& camera, SettingsStore& settings)
{
    const auto finalFrame = [&camera](const EffectFrame& frame, const FrameOrientationSnapshot& orientation) {
        // The recorder is offered the frame before the signals go out, so directly connected slots
        // run after that. The result is ignored: a frame that the recorder does not take is still
        // shown.
        camera.submitRecordingFrame(frame.data, frame.width, frame.height);
        emit camera.virtualBackgroundFrameChanged(frame.data, frame.width, frame.height, frame.pixelFormat);
        emit camera.finalFrameWithOrientation(frame.data, frame.width, frame.height, frame.pixelFormat,
                                              orientation.physicalRotation, orientation.flipHorizontal,
                                              orientation.flipVertical, orientation.userRotation);
    };
    const auto previewFrame = [&camera](const EffectFrame& frame) {
        emit camera.lightLinkagePreviewFrameChanged(frame.data, frame.width, frame.height, frame.pixelFormat);
    };
    // The settings are read anew at each call, so the worker sees a change without being rebuilt.
    // Information also flows back: the worker tells the store whether the beauty stage is active.
    return {
        .isCapturing = [&camera] { return camera.isCapturing(); },
        .request = [&settings] { return settings.effectRequestSnapshot(); },
        .greenScreenSettings = [&settings] { return settings.greenScreenSettings(); },
        .backgroundImagePath = [&settings] { return settings.virtualBackgroundImage(); },
        .setBeautyStageActive = [&settings](bool active) { settings.setBeautyStageActive(active); },
        .runtimeStateChanged = [&camera](const QString& state) { emit camera.effectRuntimeStateChanged(state); },
        .finalFrame = finalFrame,
        .lightLinkagePreviewFrame = previewFrame,
    };
}

FaceDetector::Reports faceSignalsOf(Camera& camera)
{
    const auto lifecycleChanged = [&camera](const FaceDetectLifecycle& event) {
        // Structured bindings go by position, not by name. The order here must stay that of the
        // fields in the timings, or a duration ends up in the wrong signal argument.
        const auto [validationMs, initializationMs, threadStartMs, firstAnalysisMs] = event.timings;
        emit camera.faceDetectLifecycleChanged(event.requestId, event.state, event.failureStage, event.reason,
                                               validationMs, initializationMs, threadStartMs, firstAnalysisMs);
    };
    const auto lightLinkageChanged = [&camera](const LightLinkageAnalytics& analytics) {
        const auto& [rawBoxes, boxes, index, width, height, data] = analytics;
        emit camera.lightLinkageFaceAnalyticsChanged(rawBoxes, boxes, index, width, height, data);
        // With face data, only the selected box is sent; without it, all boxes are. For three
        // boxes and index 1, non-empty data gives a list with just the second box, and empty data
        // gives all three. Whoever fills in data must therefore also give an index that lies
        // within boxes, while with empty data the index is not used here.
        emit camera.lightLinkageFacePayloadChanged(data.isEmpty() ? boxes : QList{boxes.at(index)}, width, height,
                                                   data);
    };
    const auto facesFound = [&camera, lightLinkageChanged](const FaceReport& report) {
        emit camera.faceDetectStateChanged(report.stateBoxes, report.stateData);
        emit camera.faceDetectSelectionStateChanged(report.displayBoxes, report.selectedFaceIndex, report.faceData);
        // The light linkage part is optional. A report without it sends neither light linkage
        // signal, so listeners keep what they received last.
        if (report.lightLinkage)
            lightLinkageChanged(*report.lightLinkage);
    };
    // Sends empty results through the same signals that facesFound uses, so that listeners drop
    // their old boxes. An index of -1 stands for no selected face.
    const auto facesCleared = [&camera, lightLinkageChanged] {
        emit camera.faceDetectStateChanged({}, {});
        // The default analytics have no face data, so the lambda passes on the empty box list and
        // does not look up an index in it.
        lightLinkageChanged({});
        emit camera.faceDetectSelectionStateChanged({}, -1, {});
    };
    // Filled by position, so the order must match the fields of Reports.
    return {lifecycleChanged, facesFound, facesCleared};
}

} // namespace

// Makes a camera that stands for no device: the texts are empty and vid and pid are 0. The private
// constructor builds the members, and the runtime is acquired once they exist.
Camera::Camera()
    : Camera(Identity{})
{
    acquireMediaFoundation();
}

Camera::Camera(std::string friendlyName, std::string cameraId, std::string symbolicLink, std::uint16_t vid,
               std::uint16_t pid, std::string usbInstanceKey)
    : Camera(Identity{std::move(friendlyName), std::move(cameraId), std::move(symbolicLink), vid, pid,
                      std::move(usbInstanceKey)})
{
    // The name is read from m_identity because the parameter was moved from in the initializer
    // list. The numbers were copied, so the parameters are still good.
    logFormat(LogLevel::Debug, "Create camera: name=%s vid=0x%04X pid=0x%04X", m_identity.friendlyName.c_str(), vid,
              pid);
    acquireMediaFoundation();
    logFormat(LogLevel::Debug, "Camera cached resolutions after create: %zu", cachedResolutions().size());
}

// Members are built in the order in which the class declares them, whatever the order here.
// Several callbacks capture this and reach members built later: the settings callback uses
// m_effectWorker, and the recorder's source uses m_session. No member's constructor may therefore
// run its callback, since the pointer behind it is not set yet. Destruction goes the other way,
// from the face detector up to the settings.
Camera::Camera(Identity identity)
    : m_identity(std::move(identity))
    , m_instanceId(nextInstanceId++)
    , m_settings(std::make_unique<SettingsStore>([this] { refreshEffectWorker(); }))
    , m_faceAnalysisBuffers(std::make_unique<FaceAnalysisBuffers>())
    , m_recorder(std::make_unique<Recorder>([this] { return recordingSourceOf(*this); }, recordingSignalsOf(*this),
                                            [] { return std::make_shared<recording::DefaultMicrophoneAudio>(); }))
    , m_session(std::make_unique<CaptureSession>(m_identity.cameraId, *m_settings, m_faceRequests,
                                                 *m_faceAnalysisBuffers,
                                                 CaptureSession::Hooks{
                                                     .effectInputArrived = [this] { wakeEffectWorker(); },
                                                     .isRecording = [this] { return isRecording(); },
                                                     .readFailed = [this] { emit streamStartFailedAsync(); },
                                                 }))
    , m_effectWorker(std::make_unique<EffectWorker>(*m_faceAnalysisBuffers, effectHooksOf(*this, *m_settings)))
    , m_faceTracker(
          std::make_unique<FaceTracker>(faceWorkerContext(), std::bind_front(&Camera::faceTrackingStateChanged, this)))
    , m_faceDetector(std::make_unique<FaceDetector>(faceWorkerContext(), faceSignalsOf(*this)))
{
}

// Everything is stopped in the body, while all members still exist, because the workers' callbacks
// lead back into this object.
Camera::~Camera()
{
    logMessage(LogLevel::Debug, "Destroy camera");
    finishRecording("camera_destroy");
    // The face workers first: they may still hand the effect worker a face.
    m_faceTracker->stop();
    m_faceDetector->stop();
    stopEffectWorker();
    // Repeats the steps above, since stop() also finishes the recording and stops the workers.
    // Each of those calls therefore has to bear being made twice.
    stop();
}

// Opens the session, begins reading, and starts the workers only when both have worked, so a
// failed start leaves no worker running.
bool Camera::start(RawFrameCallback onFrame)
{
    // Cleared even when the camera turns out to be running, so a failure read afterwards does not
    // stem from an earlier attempt.
    m_session->clearStartFailure();
    if (isCapturing()) {
        writeConsoleLine("摄像头已经在运行中");
        // The new onFrame is dropped here and the running capture is left as it is. To change the
        // callback, stop first.
        return true;
    }

    // lock() gives null when no shared_ptr owns the camera, where shared_from_this() would throw.
    // The start then goes on with a null self, and the warning tells of it.
    const std::shared_ptr<Camera> self = weak_from_this().lock();
    if (!self)
        logMessage(LogLevel::Warning, "Camera start called without shared ownership; internal async state is disabled");
    if (!m_session->open(std::move(onFrame), self))
        return false;
    if (!m_session->startReading()) {
        // The session is open by now, so the full stop() is needed to close it. A failed open()
        // above returns without that.
        stop();
        return false;
    }
    startWorkers();
    writeConsoleLine("Media Foundation 视频流开始成功");
    return true;
}

// The order matters: reading stops first so that the recording can be finished, and the device is
// closed only after everything that may use it has stopped.
void Camera::stop()
{
    m_session->stopReading();
    finishRecording("camera_stop");
    m_session->endCapturing();
    stopWorkers();
    // Comes after the workers have stopped, because the face workers hold a callback that
    // enumerates the standard controls.
    m_standardControls.resetControlBackendIfIdle();
    m_session->close();
    writeConsoleLine("摄像头已完全关闭");
}

// Runs while the camera is still being built, to initialize m_privateProtocol and
// m_standardControls. It may read only m_identity and m_instanceId, which the class declares above
// those two.
CameraAddress Camera::address() const
{
    return {id(), symbolicLink(), friendlyName(), {vid(), pid()}, instanceId()};
}

// Called once for each face worker from the constructor's initializer list, so whatever it reads
// must be declared above both workers. The two get the same requests, targets and buffers. The
// enumeration callback drops the returned list; a worker calls it only for its effect.
FaceWorkerContext Camera::faceWorkerContext()
{
    return {
        .cameraId = id(),
        .requests = m_faceRequests,
        .trackingTarget = m_trackingTarget,
        .lightLinkageTarget = m_lightLinkageTarget,
        .buffers = *m_faceAnalysisBuffers,
        .isCapturing = [this] { return isCapturing(); },
        .enumerateStandardControls = [this] { enumerateStandardControls(); },
        .panTiltRelative = std::bind_front(&Camera::panTiltRelative, this),
    };
}

// The runtime is held in a member declared above the session and the workers, so it is released
// after they are destroyed.
void Camera::acquireMediaFoundation()
{
    // A failure shows at the start, where it can be reported.
    static_cast<void>(platform::videoCapture()->acquireRuntime(m_runtime));
}

void Camera::startWorkers()
{
    resumeEffectWorker();
    m_faceTracker->startIfWanted();
    m_faceDetector->startIfWanted();
}

/// No new frame comes, but the workers still run and the device is still open.
void Camera::finishRecording(const char* trigger)
{
    m_recorder->stopRecordingFor(trigger);
}

// Forgets the selection on both sides of stopping the face workers. The light linkage setters in
// it refresh the effect worker, so a refresh also reaches that worker after it has been stopped.
void Camera::stopWorkers()
{
    stopEffectWorker();
    forgetFaceSelection();
    m_faceTracker->stop();
    m_faceDetector->stop();
    // Again: a worker may have set a target with its last frame.
    forgetFaceSelection();
}

// Switches off both light linkage modes as well as clearing the targets. As every stop() comes
// through here, a caller who wants these modes must set them again after it. The requests for face
// detection and tracking are not touched here.
void Camera::forgetFaceSelection()
{
    clearSelectedFaceTarget();
    setLightLinkageFaceSelectionEnabled(false);
    setLightLinkageFaceTargetModeEnabled(false);
    clearLightLinkageSelectedFaceTarget();
}

// The settings store calls this through the callback given to it in the constructor, which is why
// the setters that only write to the store do not call it themselves.
void Camera::refreshEffectWorker()
{
    m_effectWorker->refreshEffectWorker();
}

void Camera::resumeEffectWorker()
{
    m_effectWorker->resumeEffectWorker();
}

// Called by the session when a frame arrives for the effects, so it has to stay cheap.
void Camera::wakeEffectWorker()
{
    m_effectWorker->wakeEffectWorker();
}

void Camera::stopEffectWorker()
{
    m_effectWorker->stopEffectWorker();
}

void Camera::setCameraOrientationAttached(bool attached)
{
    m_effectWorker->setCameraOrientationAttached(attached);
}

// Both public format setters end here, so neither can change the format and leave an old face
// target behind.
void Camera::requestFormat(const FormatRequest& request)
{
    m_session->requestFormat(request);
    // The boxes are in the old format's pixels.
    clearSelectedFaceTarget();
    // Clears a face the user chose as well. A box with its right edge at 1900 fits a frame 1920
    // wide but lies outside one of 1280.
    clearLightLinkageSelectedFaceTarget();
}

CameraStartFailureInfo Camera::prepareMediaSource()
{
    return m_session->prepareMediaSource();
}

bool Camera::isCapturing() const
{
    return m_session->isCapturing();
}

CameraStartFailureInfo Camera::lastStartFailure() const
{
    return m_session->lastStartFailure();
}

// Replaces the whole request, not just the size: a codec and policy set earlier through
// setRequestedSourceFormat go back to their defaults.
void Camera::setRequestedResolution(std::uint64_t width, std::uint64_t height, std::uint64_t fps)
{
    requestFormat({.resolution = {width, height, fps}});
}

void Camera::setRequestedSourceFormat(std::uint64_t width, std::uint64_t height, std::uint64_t fps,
                                      VideoSourceCodec codec, SourceFormatMatchPolicy policy)
{
    requestFormat({.resolution = {width, height, fps}, .codec = codec, .policy = policy, .isExplicit = true});
}

FormatRequest Camera::requestedFormat() const
{
    return m_session->requestedFormat();
}

CameraResolution Camera::activeFormat() const
{
    return m_session->activeFormat();
}

NativeFrameTiming Camera::nativeFrameTiming() const
{
    return m_session->nativeFrameTiming();
}

std::vector<CameraResolution> Camera::cachedResolutions() const
{
    return m_session->cachedResolutions();
}

void Camera::setBeautyEnabled(bool enabled)
{
    m_settings->setBeautyEnabled(enabled);
}

void Camera::setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity)
{
    m_settings->setBeautyParams(masterIntensity, smooth, sharp, clarity);
}

void Camera::setBeautyWhiten(float intensity)
{
    m_settings->setBeautyWhiten(intensity);
}

void Camera::setBeautyWhitenMode(int mode)
{
    m_settings->setBeautyWhitenMode(mode);
}

void Camera::setReshapeEnabled(bool enabled)
{
    m_settings->setReshapeEnabled(enabled);
}

void Camera::setReshapeParams(float eyeSize, float slimEye)
{
    m_settings->setReshapeParams(eyeSize, slimEye);
}

void Camera::setFaceMode(int faceMode, float intensity)
{
    m_settings->setFaceMode(faceMode, intensity);
}

// Wakes the worker directly, so that the retry does not have to wait for the next frame to arrive.
void Camera::retryBeautyEffect()
{
    m_settings->retryBeautyEffect();
    wakeEffectWorker();
}

// Takes a full snapshot and returns one part of it. Two such getters called in a row may see
// different states; take one effectRequestSnapshot() when the values must belong together.
BeautyEffectSettings Camera::beautySettings() const
{
    return effectRequestSnapshot().beauty;
}

void Camera::setCameraRotation(int degrees)
{
    m_settings->setCameraRotation(degrees);
}

void Camera::setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    m_settings->setFinalFrameTransform(flipHorizontal, flipVertical, rotationDegrees);
}

void Camera::setVirtualBackgroundEnabled(bool enabled)
{
    m_settings->setVirtualBackgroundEnabled(enabled);
}

void Camera::setVirtualBackgroundImage(const std::string& path)
{
    m_settings->setVirtualBackgroundImage(path);
}

// Same as setting an empty path.
void Camera::clearVirtualBackgroundImage()
{
    m_settings->setVirtualBackgroundImage({});
}

void Camera::setVirtualBackgroundFilter(const std::string& filterPath, float intensity)
{
    m_settings->setVirtualBackgroundFilter(filterPath, intensity);
}

void Camera::setVirtualBackgroundGreenScreen(bool enabled)
{
    m_settings->setGreenScreenEnabled(enabled);
}

void Camera::setVirtualBackgroundGreenScreenBackgroundEnabled(bool enabled)
{
    m_settings->setGreenScreenBackgroundEnabled(enabled);
}

void Camera::setVirtualBackgroundGreenScreenAutoColor(bool enabled)
{
    m_settings->setGreenScreenAutoColor(enabled);
}

void Camera::setVirtualBackgroundGreenScreenColor(int red, int green, int blue)
{
    m_settings->setGreenScreenColor(red, green, blue);
}

void Camera::setVirtualBackgroundGreenScreenProcessParam(float color, float intensity, float spill, float edgeSmooth,
                                                         float detail)
{
    m_settings->setGreenScreenProcessParam(color, intensity, spill, edgeSmooth, detail);
}

void Camera::setVirtualBackgroundGreenScreenParamF(int paramType, float value)
{
    m_settings->setGreenScreenParamF(paramType, value);
}

void Camera::setVirtualBackgroundGreenScreenParamI(int paramType, int value)
{
    m_settings->setGreenScreenParamI(paramType, value);
}

void Camera::setVirtualBackgroundGreenScreenUniformParam(int uniformType, float value)
{
    m_settings->setGreenScreenUniformParam(uniformType, value);
}

void Camera::setVirtualBackgroundGreenScreenSettings(const GreenScreenSettings& settings)
{
    m_settings->setGreenScreenSettings(settings);
}

std::string Camera::virtualBackgroundImage() const
{
    return m_settings->virtualBackgroundImage();
}

// Returns the path that was given as the filter, not a display name.
std::string Camera::virtualBackgroundFilterName() const
{
    return effectRequestSnapshot().filterPath;
}

float Camera::virtualBackgroundFilterStrength() const
{
    return effectRequestSnapshot().filterIntensity;
}

bool Camera::virtualBackgroundGreenScreenEnabled() const
{
    return effectRequestSnapshot().greenScreenEnabled;
}

// Read from the store directly, whereas the switch for the green screen comes from the request
// snapshot. A change between the two calls can show in just one of them.
GreenScreenSettings Camera::virtualBackgroundGreenScreenSettings() const
{
    return m_settings->greenScreenSettings();
}

EffectRequestSnapshot Camera::effectRequestSnapshot() const
{
    return m_settings->effectRequestSnapshot();
}

// The lifecycle signal carries a request id too, which lets a caller tell the news of this request
// from that of an earlier one.
void Camera::setFaceDetect(bool enable, const std::string& modelPath, quint64 requestId)
{
    m_faceDetector->setFaceDetect({enable, modelPath, requestId});
}

void Camera::setFaceTracking(bool enable, const std::string& modelPath)
{
    m_faceTracker->setFaceTracking({enable, modelPath});
}

void Camera::setFaceDetectRotation(int degrees)
{
    m_faceRequests.setFaceDetectRotation(degrees);
}

void Camera::setPanTiltDivisor(int panDivisor, int tiltDivisor)
{
    m_faceRequests.panDivisor = panDivisor;
    m_faceRequests.tiltDivisor = tiltDivisor;
}

// Goes through propose(), which does not replace an existing target. To choose another face, clear
// the old one first.
void Camera::setSelectedFaceTarget(int index, int left, int top, int right, int bottom)
{
    m_trackingTarget.propose(index, boxOf(left, top, right, bottom));
}

void Camera::updateSelectedFaceTarget(int index, int left, int top, int right, int bottom)
{
    m_trackingTarget.update(index, boxOf(left, top, right, bottom));
}

void Camera::setSelectedFaceIndex(int index)
{
    m_trackingTarget.setIndex(index);
}

void Camera::clearSelectedFaceTarget()
{
    m_trackingTarget.clear();
}

FaceTargetSnapshot Camera::selectedFaceTarget() const
{
    return m_trackingTarget.snapshot();
}

void Camera::setLightLinkagePreviewEnabled(bool enabled)
{
    m_settings->setLightLinkagePreviewEnabled(enabled);
}

// The flag lives in the face requests and not in the settings store, so no store callback follows
// the change and the worker has to be refreshed here.
void Camera::setLightLinkageFaceSelectionEnabled(bool enabled)
{
    m_faceRequests.lightLinkageFaceSelectionEnabled = enabled;
    refreshEffectWorker();
}

void Camera::setLightLinkageFaceTargetModeEnabled(bool enabled)
{
    m_faceRequests.lightLinkageFaceTargetModeEnabled = enabled;
    refreshEffectWorker();
}

bool Camera::lightLinkageFaceSelectionEnabled() const
{
    return m_faceRequests.lightLinkageFaceSelectionEnabled;
}

bool Camera::lightLinkageFaceTargetModeEnabled() const
{
    return m_faceRequests.lightLinkageFaceTargetModeEnabled;
}

void Camera::setLightLinkageSelectedFaceTarget(int index, int left, int top, int right, int bottom)
{
    m_lightLinkageTarget.select(index, boxOf(left, top, right, bottom));
}

void Camera::updateLightLinkageSelectedFaceTarget(int index, int left, int top, int right, int bottom)
{
    m_lightLinkageTarget.update(index, boxOf(left, top, right, bottom));
}

void Camera::clearLightLinkageSelectedFaceTarget()
{
    m_lightLinkageTarget.clear();
}

FaceTargetSnapshot Camera::lightLinkageSelectedFaceTarget() const
{
    return m_lightLinkageTarget.snapshot();
}

// Goes back to false when the target is cleared, which a new format request and stop() also do.
bool Camera::lightLinkageSelectedFaceTargetUserLocked() const
{
    return m_lightLinkageTarget.userLocked();
}

void Camera::setRecordingQuality(int quality)
{
    m_recorder->setRecordingQuality(quality);
}

void Camera::setRecordingFixedCanvas(bool enabled, int width, int height)
{
    m_recorder->setRecordingFixedCanvas(enabled, width, height);
}

bool Camera::startRecording(const std::string& path)
{
    return m_recorder->startRecording(path);
}

bool Camera::startRecording(const std::string& path, int quality)
{
    return m_recorder->startRecording(path, quality);
}

bool Camera::startRecordingAsync(const std::string& path, int targetFps)
{
    return m_recorder->startRecordingAsync(path, targetFps);
}

bool Camera::startRecordingWithAudioAsync(const std::string& path, int targetFps, std::shared_ptr<RecordingAudio> audio)
{
    return m_recorder->startRecordingWithAudioAsync(path, targetFps, std::move(audio));
}

// Static, so the microphones can be listed without a camera object. The last argument picks the
// schema of the JSON.
std::string Camera::recordingAudioInputsStateJson(const std::string& cameraId)
{
    return recording::queryAudioInputInventory(cameraId, 1);
}

std::string Camera::recordingAudioInputsStateJsonV2(const std::string& cameraId)
{
    return recording::queryAudioInputInventory(cameraId, 2);
}

void Camera::stopRecording()
{
    m_recorder->stopRecording();
}

bool Camera::stopRecordingAsync()
{
    return m_recorder->stopRecordingAsync();
}

// The session asks this too, through its isRecording callback, so it is not only called from the
// caller's thread.
bool Camera::isRecording() const
{
    return m_recorder->isRecording();
}

// The effect worker's final frame callback comes through here with each finished frame. NV12 takes
// one and a half bytes a pixel, so without row padding a 1920 by 1080 frame has 3110400 bytes.
bool Camera::submitRecordingFrame(const QByteArray& nv12, int width, int height)
{
    return m_recorder->submitRecordingFrame(nv12, width, height);
}

} // namespace rerovo_vuz
