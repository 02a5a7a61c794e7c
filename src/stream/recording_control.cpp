/*
 * Runs recording requests as blocking calls on the stream's operation queue, where the bound
 * camera may be touched, and forwards the camera's recording signals over queued connections. Both
 * start paths go through prepareCamera(), which fixes the canvas before the camera is asked to
 * record; the other requests go straight to the bound camera. Without a camera they do nothing or
 * return false. Once the queue is stopping, a request that reaches it from another thread throws.
 */
#include "stream/recording_control.h"

#include "base/logging.h"
#include "recording/cfr_grid.h"

namespace rerovo_vuz {

RecordingControl::RecordingControl(StreamContext stream, const FrameDelivery& delivery, Signals emitters)
    : m_stream(stream)
    , m_delivery(delivery)
    , m_signals(std::move(emitters))
{
}

Camera* RecordingControl::prepareCamera()
{
    Camera* camera = m_stream.camera.bound().get();
    if (!camera)
        return nullptr;

    // QSize is empty when either side is zero or less, so 1920x0 is refused too.
    const QSize canvas = m_delivery.finalFrameSize();
    if (canvas.isEmpty()) {
        logMessage(LogLevel::Warning, "Reject FinalFrame recording before final frame is ready");
        return nullptr;
    }
    camera->setRecordingFixedCanvas(true, canvas.width(), canvas.height());
    return camera;
}

void RecordingControl::startRecording(const std::string& filePath, std::optional<int> quality)
{
    // The captures by reference hold because invoke() returns only after the lambda has run. A
    // missing camera or canvas ends the request without telling the caller.
    m_stream.queue.invoke([&] {
        Camera* camera = prepareCamera();
        if (camera && quality)
            camera->startRecording(filePath, *quality);
        else if (camera)
            camera->startRecording(filePath);
    });
}

bool RecordingControl::startRecordingAsync(const std::string& filePath, int targetFps)
{
    // The rate is checked first, so a refused one returns false without waiting for the queue.
    return isAcceptableTargetFps(targetFps) && m_stream.queue.invoke([&] {
        Camera* camera = prepareCamera();
        return camera && camera->startRecordingAsync(filePath, targetFps);
    });
}

void RecordingControl::stopRecording()
{
    m_stream.queue.invoke([this] { m_stream.camera.tell(&Camera::stopRecording); });
}

bool RecordingControl::stopRecordingAsync()
{
    return m_stream.queue.invoke(
        [this] { return m_stream.camera.bound() && m_stream.camera.bound()->stopRecordingAsync(); });
}

bool RecordingControl::isRecording() const
{
    return m_stream.queue.invoke([this] { return m_stream.camera.bound() && m_stream.camera.bound()->isRecording(); });
}

void RecordingControl::setRecordingQuality(int quality)
{
    m_stream.queue.invoke([&] { m_stream.camera.tell(&Camera::setRecordingQuality, quality); });
}

void RecordingControl::generationOpened(Camera& camera, quint64)
{
    // Whatever the generation: a stream that stops closes it first, and only then finishes its recording.
    m_stream.connectQueued(camera, &Camera::recordingStarted, m_signals.recordingStarted);
    m_stream.connectQueued(camera, &Camera::recordingStopped, m_signals.recordingStopped);
    m_stream.connectQueued(camera, &Camera::recordingFailed, m_signals.recordingFailed);
    m_stream.connectQueued(camera, &Camera::recordingWarning, m_signals.recordingWarning);
}

} // namespace rerovo_vuz
