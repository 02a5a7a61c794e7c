/*
 * Carries the host's wishes for face detection and tracking to the camera, and the camera's
 * results back. The switches and the divisors are stored, applied at once if a camera is bound,
 * and applied again to the camera of each new session; a face selection goes to the bound camera
 * and is not kept here. Results arrive through queued connections tagged with their session's
 * generation, and outdated ones are dropped. Detection also has a lifecycle document, kept in
 * m_detection under a lock, whose request id ties a report to the setFaceDetect() call it answers.
 */
#include "stream/face_relay.h"

#include "base/logging.h"
#include "base/qt_json.h"
#include "faces/face_boxes.h"

#include <QFileInfo>

namespace rerovo_vuz {
namespace {

constexpr long long kPayloadLogIntervalMs = 2000;

// Gives faceDetectLifecycleStateJson() a whole document before the first request. Its keys have to
// match those that storeAndAnnounce() writes.
constexpr char kInitialLifecycleJson[] =
    R"({"schema_version":1,"request_id":0,"native_generation":0,"camera_id":"","desired_enabled":false,)"
    R"("state":"disabled","model_name":"","failure_stage":"","reason":"initialized",)"
    R"("timings_ms":{"model_validation":0,"sdk_initialization":0,"thread_start":0,"first_analysis":0}})";

// The state to publish while no detector has reported: a wish for detection reads as waiting, not
// as running.
const char* stateWithoutCamera(bool desiredEnabled)
{
    return desiredEnabled ? "waiting_for_stream" : "disabled";
}

void logStalePayload(const char* key, const char* kind, quint64 generation)
{
    logThrottled(key, kPayloadLogIntervalMs, LogLevel::Info, "Drop stale face %s payload: generation=%llu", kind,
                 generation);
}

} // namespace

FaceRelay::FaceRelay(StreamContext stream, Signals emitters)
    : m_stream(stream)
    , m_signals(std::move(emitters))
    , m_detection({.lifecycleJson = kInitialLifecycleJson})
{
}

void FaceRelay::setFaceDetect(bool enable, const std::string& modelPath)
{
    // The id is drawn before the queue is reached, so that a newer call outdates an older one
    // still waiting there. Counting starts at 1, which leaves 0 free to stand for any request.
    const quint64 requestId = m_detection.with([&](Detection& detection) {
        detection.desiredEnabled = enable;
        detection.modelName = QFileInfo(QString::fromStdString(modelPath)).fileName();
        return ++detection.requestId;
    });
    m_stream.queue.invoke([&] { switchDetection({enable, modelPath, requestId}); });
}

void FaceRelay::switchDetection(const FaceWorkerRequest& request)
{
    // With calls 5 and 6 both waiting, the task of 5 finds 6 here and returns, and the camera is
    // switched once.
    if (request.requestId != m_detection.get().requestId)
        return;

    m_detectRequest = request;
    // Published ahead of the camera call, so that the detector's own reports follow this one and
    // are not overwritten by it.
    publishFaceDetectLifecycle(m_stream.generation.current(),
                               {.requestId = request.requestId,
                                .state = stateWithoutCamera(request.enabled),
                                .reason = request.enabled ? "request_accepted" : "disabled_by_request"});
    // Without a camera the request stays in m_detectRequest, no toggle is signalled, and
    // generationOpened() applies it later.
    if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound()) {
        camera->setFaceDetect(request.enabled, request.modelPath, request.requestId);
        m_signals.faceDetectToggled(request.enabled);
    }
}

void FaceRelay::setFaceTracking(bool enable, const std::string& modelPath)
{
    m_stream.queue.invoke([&] {
        m_trackingRequest = {enable, modelPath};
        if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound()) {
            camera->setFaceTracking(enable, modelPath);
            m_signals.faceTrackingToggled(enable);
        }
    });
}

void FaceRelay::setSelectedFaceIndex(int index)
{
    m_stream.queue.invoke([&] { m_stream.camera.tell(&Camera::setSelectedFaceIndex, index); });
}

void FaceRelay::setSelectedFaceTarget(int index, const QRect& rawBox)
{
    const FaceTargetRect box = toFaceBounds(rawBox);
    m_stream.queue.invoke(
        [&] { m_stream.camera.tell(&Camera::setSelectedFaceTarget, index, box.left, box.top, box.right, box.bottom); });
}

void FaceRelay::setPanTiltDivisor(int panDivisor, int tiltDivisor)
{
    m_stream.queue.invoke([&] {
        m_panDivisor = panDivisor;
        m_tiltDivisor = tiltDivisor;
        m_stream.camera.tell(&Camera::setPanTiltDivisor, panDivisor, tiltDivisor);
    });
}

void FaceRelay::configureCamera(Camera& camera)
{
    camera.setPanTiltDivisor(m_panDivisor, m_tiltDivisor);
}

void FaceRelay::generationOpened(Camera& camera, quint64 generation)
{
    // A queued call can be delivered after its session has ended, so each handler carries the
    // generation it was connected for.
    m_stream.connectQueued(camera, &Camera::faceTrackingStateChanged,
                           [this, generation](const QList<QRect>& boxes, const QRect& trackedBox) {
                               relayFaceTrackingStateChanged(generation, boxes, trackedBox);
                           });
    m_stream.connectQueued(camera, &Camera::faceDetectStateChanged,
                           [this, generation](const QList<QRect>& boxes, const QByteArray& faceData) {
                               relayFaceDetectStateChanged(generation, boxes, faceData);
                           });
    m_stream.connectQueued(camera, &Camera::faceDetectSelectionStateChanged,
                           [this, generation](const QList<QRect>& boxes, int index, const QByteArray& faceData) {
                               relayFaceDetectSelectionStateChanged(generation, boxes, index, faceData);
                           });
    m_stream.connectQueued(
        camera, &Camera::faceDetectLifecycleChanged,
        [this, generation](quint64 requestId, const QString& state, const QString& stage, const QString& reason,
                           qint64 validationMs, qint64 initializationMs, qint64 threadStartMs, qint64 firstAnalysisMs) {
            relayFaceDetectLifecycleChanged(generation, {requestId, state, stage, reason, validationMs,
                                                         initializationMs, threadStartMs, firstAnalysisMs});
        });

    camera.setFaceTracking(m_trackingRequest.enabled, m_trackingRequest.modelPath);
    // Sends the newest id, which can be ahead of m_detectRequest while a setFaceDetect() call
    // waits for the queue. Say request 5 switched detection on and request 6, to switch it off, is
    // waiting: the camera starts enabled under id 6, and its reports pass the id check. The
    // comparison with desiredEnabled in relayFaceDetectLifecycleChanged() then drops those that do
    // not say "disabled".
    camera.setFaceDetect(m_detectRequest.enabled, m_detectRequest.modelPath, m_detection.get().requestId);
}

void FaceRelay::callbacksStopped()
{
    // The request id is left at 0, since a stop concerns whichever request is newest. The wish
    // itself is untouched, so detection that was on now reads as waiting for the next stream.
    publishFaceDetectLifecycle(
        m_stream.generation.current(),
        {.state = stateWithoutCamera(m_detection.get().desiredEnabled), .reason = "stream_generation_changed"});
}

void FaceRelay::relayFaceTrackingStateChanged(quint64 generation, const QList<QRect>& boxes,
                                              const QRect& trackedBox) const
{
    if (!m_stream.generation.acceptsCallback(generation))
        return logStalePayload("video_stream.face_tracking.stale", "tracking", generation);
    m_signals.faceTrackingStateChanged(boxes, trackedBox);
}

void FaceRelay::relayFaceDetectStateChanged(quint64 generation, const QList<QRect>& boxes,
                                            const QByteArray& faceData) const
{
    if (!m_stream.generation.acceptsCallback(generation))
        return logStalePayload("video_stream.face_detect.stale", "detect", generation);
    logThrottled("video_stream.face_detect.emit", kPayloadLogIntervalMs, LogLevel::Info,
                 "Emit face detect payload: generation=%llu face_count=%d bytes=%lld", generation,
                 static_cast<int>(boxes.size()), static_cast<long long>(faceData.size()));
    m_signals.faceDetectStateChanged(boxes, faceData);
}

void FaceRelay::relayFaceDetectSelectionStateChanged(quint64 generation, const QList<QRect>& boxes,
                                                     int selectedFaceIndex, const QByteArray& faceData) const
{
    if (!m_stream.generation.acceptsCallback(generation))
        return logStalePayload("video_stream.face_selection.stale", "selection", generation);
    m_signals.faceDetectSelectionStateChanged(boxes, selectedFaceIndex, faceData);
}

void FaceRelay::relayFaceDetectLifecycleChanged(quint64 generation, const LifecycleEvent& event)
{
    const std::string cameraId = m_stream.camera.utf8Id();
    // One copy serves the checks and the log lines, so they speak of the same request even if
    // setFaceDetect() runs meanwhile.
    const Detection detection = m_detection.get();

    if (generation != m_stream.generation.current()) {
        logFormat(LogLevel::Info, "Drop stale face detect lifecycle: camera_id=%s generation=%llu state=%s",
                  cameraId.c_str(), generation, qUtf8Printable(event.state));
    } else if (event.requestId != detection.requestId) {
        logFormat(
            LogLevel::Info,
            "Drop superseded face detect lifecycle: camera_id=%s request_id=%llu current_request_id=%llu state=%s",
            cameraId.c_str(), event.requestId, detection.requestId, qUtf8Printable(event.state));
    } else if (detection.desiredEnabled == (event.state == "disabled")) {
        // Reached when wish and report contradict each other: detection is wanted and the state is
        // "disabled", or it is not wanted and the state is something else, a failure included.
        logFormat(LogLevel::Info,
                  "Drop superseded face detect lifecycle: camera_id=%s generation=%llu state=%s desired_enabled=%d",
                  cameraId.c_str(), generation, qUtf8Printable(event.state), detection.desiredEnabled);
    } else {
        publishFaceDetectLifecycle(generation, event);
    }
}

void FaceRelay::publishFaceDetectLifecycle(quint64 generation, const LifecycleEvent& event) noexcept
{
    // This runs in the middle of every stop, which must go on.
    try {
        // A handler that is called directly from here throws into this block as well, so its
        // exception does not break the stop either.
        storeAndAnnounce(generation, event);
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Failed to publish face detect lifecycle: %s", error.what());
    } catch (...) {
        logMessage(LogLevel::Error, "Failed to publish face detect lifecycle: unknown exception");
    }
}

void FaceRelay::storeAndAnnounce(quint64 generation, const LifecycleEvent& event)
{
    const QString cameraId = m_stream.camera.id();
    // A negative time, such as -1, is published as 0.
    const QJsonObject timings{
        {"model_validation", std::max<qint64>(event.modelValidationMs, 0)},
        {"sdk_initialization", std::max<qint64>(event.sdkInitializationMs, 0)},
        {"thread_start", std::max<qint64>(event.threadStartMs, 0)},
        {"first_analysis", std::max<qint64>(event.firstAnalysisMs, 0)},
    };
    // Returns a copy of what was stored, for the log and the signal to use after the lock is
    // released; a handler can then call faceDetectLifecycleStateJson(). An empty result means that
    // the event was outdated, and nothing is announced.
    const auto published = m_detection.with([&](Detection& detection) -> std::optional<Detection> {
        // Again under the lock, or a detector's last news could overwrite what a stop has just said.
        if (generation != m_stream.generation.current()
            || (event.requestId != 0 && event.requestId != detection.requestId))
            return std::nullopt;
        // The id is taken from the detection, not from the event, which may hold 0: a stop after
        // request 4 is published with request_id 4.
        detection.lifecycleJson = compactJson({
            {"schema_version", 1},
            {"request_id", static_cast<qint64>(detection.requestId)},
            {"native_generation", static_cast<qint64>(generation)},
            {"camera_id", cameraId},
            {"desired_enabled", detection.desiredEnabled},
            {"state", event.state},
            {"model_name", detection.modelName},
            {"failure_stage", event.failureStage},
            {"reason", event.reason},
            {"timings_ms", timings},
        });
        return detection;
    });
    if (!published)
        return;

    logFormat(event.state == "failed" ? LogLevel::Error : LogLevel::Info,
              "Face detect lifecycle: camera_id=%s sdk_request_id=%llu native_generation=%llu state=%s "
              "failure_stage=%s reason=%s",
              qUtf8Printable(cameraId), published->requestId, generation, qUtf8Printable(event.state),
              qUtf8Printable(event.failureStage), qUtf8Printable(event.reason));
    // On the owner's side the handler is called at once, elsewhere the call is posted. A posted
    // call carries its own copy of the text, so a newer document does not alter one already on its
    // way.
    if (m_stream.owner.isCurrent())
        m_signals.faceDetectLifecycleChanged(published->lifecycleJson);
    else
        m_stream.owner.post([this, json = published->lifecycleJson] { m_signals.faceDetectLifecycleChanged(json); });
}

} // namespace rerovo_vuz
