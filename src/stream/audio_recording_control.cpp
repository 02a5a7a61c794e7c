#include "stream/audio_recording_control.h"

#include "audio/document_text.h"
#include "audio/mixed_audio.h"
#include "base/qt_json.h"

namespace rerovo_vuz {

AudioRecordingControl::AudioRecordingControl(StreamContext stream, const FrameDelivery& delivery,
                                             const ManagedStreamLifecycle& lifecycle, Signals emitters)
    : m_stream(stream)
    , m_delivery(delivery)
    , m_lifecycle(lifecycle)
    , m_signals(std::move(emitters))
{
}

bool AudioRecordingControl::start(const QString& sourceId, const std::string& filePath, int targetFps,
                                  const QString& requestJson)
{
    const AudioRecordingCall call{sourceId.toStdString(), filePath, targetFps, parseJsonObject(requestJson)};
    try {
        return m_stream.queue.invoke([&] {
            const char* code = acceptRecordingAudioRequest(call);
            return !code || rejectRecordingAudioRequest(call, code);
        });
    } catch (...) {
        return rejectRecordingAudioRequest(call, "invalid_request");
    }
}

const char* AudioRecordingControl::acceptRecordingAudioRequest(const AudioRecordingCall& call)
{
    if (const char* code = checkAudioRequest(call))
        return code;
    if (const char* code = checkAgainstStream(call))
        return code;
    const std::string inventory = Camera::recordingAudioInputsStateJsonV2(call.text("camera_id"));
    if (const char* code = checkAudioSelection(call, parseJsonObject(QString::fromStdString(inventory))))
        return code;
    return hasLiveSession() ? "recording_busy" : startSession(call);
}

const char* AudioRecordingControl::checkAgainstStream(const AudioRecordingCall& call) const
{
    if (call.text("source_id") != call.sourceId || call.text("camera_id") != m_stream.camera.utf8Id())
        return "source_mismatch";

    // A counter has only one spelling, so equal texts are equal numbers.
    const QJsonObject lifecycle = parseJsonObject(m_lifecycle.snapshotJson());
    const bool isAsExpected =
        m_stream.camera.bound() && lifecycle["ready"] == true && lifecycle["native_running"] == true
        && lifecycle["first_frame_received"] == true && lifecycle["camera_id"] == call.request["camera_id"]
        && call.text("expected_stream_generation") == std::to_string(m_stream.generation.current())
        && call.text("expected_device_epoch") == std::to_string(lifecycle["device_epoch"].toInteger());
    return isAsExpected ? nullptr : "stale_stream";
}

const char* AudioRecordingControl::startSession(const AudioRecordingCall& call)
{
    const QSize canvas = m_delivery.finalFrameSize();
    if (canvas.isEmpty())
        return "stale_stream";

    // Held only once the camera has taken it. Its documents cannot come sooner: they wait their turn on this queue.
    const auto session = std::make_shared<recording::AudioRecordingSession>(acceptedRequest(call));
    m_activeAudioSession.reset();
    m_lastAudioEventRevision = 0;

    Camera& camera = *m_stream.camera.bound();
    camera.setRecordingFixedCanvas(true, canvas.width(), canvas.height());
    if (!camera.startRecordingWithAudioAsync(call.filePath, call.targetFps,
                                             std::make_shared<recording::MixedAudio>(session)))
        return "recording_busy";
    m_activeAudioSession = session;
    return nullptr;
}

bool AudioRecordingControl::rejectRecordingAudioRequest(const AudioRecordingCall& call, const char* code) const
{
    const std::string sessionId = call.text("session_id");
    m_signals.recordingAudioRequestRejected(startRejectionJson(
        sessionId.empty() ? std::nullopt : std::optional(sessionId), call.sourceId, call.filePath, code));
    return false;
}

bool AudioRecordingControl::stop(const QString& sessionId)
{
    return m_stream.queue.invoke([&] { return stopRecordingWithAudioOnQueue(sessionId.toStdString()); });
}

bool AudioRecordingControl::stopRecordingWithAudioOnQueue(const std::string& sessionId)
{
    const auto held = m_activeAudioSession ? m_activeAudioSession->request() : recording::RecordingRequest();
    const auto& camera = m_stream.camera.bound();
    if (hasLiveSession() && held.sessionId == sessionId && camera && camera->stopRecordingAsync())
        return true;
    m_signals.recordingAudioRequestRejected(stopRejectionJson(sessionId, held.sourceId, held.filePath));
    return false;
}

void AudioRecordingControl::generationOpened(Camera& camera, quint64)
{
    // Posted, because the queue may be busy with a stop that takes seconds, and the owner's thread may be the GUI's.
    m_stream.connectQueued(camera, &Camera::recordingAudioStateChanged, [this](const QString& stateJson) {
        m_stream.queue.post([this, stateJson] { relayRecordingAudioState(stateJson); });
    });
}

void AudioRecordingControl::relayRecordingAudioState(const QString& stateJson)
{
    if (!m_activeAudioSession)
        return;
    const QJsonObject state = parseJsonObject(stateJson);
    const auto text = [&](const char* key) { return state[key].toString().toStdString(); };
    const recording::RecordingRequest& request = m_activeAudioSession->request();

    const bool isCurrent = text("session_id") == request.sessionId && text("source_id") == request.sourceId
                        && text("device_epoch") == request.expectedDeviceEpoch
                        && text("recording_generation") == std::to_string(m_activeAudioSession->recordingGeneration())
                        && text("camera_id") == m_stream.camera.utf8Id()
                        && text("stream_generation") == std::to_string(m_stream.generation.current());
    const quint64 revision = recording::parseDecimalUint64(text("event_revision")).value_or(0);
    if (!isCurrent || revision <= m_lastAudioEventRevision)
        return;
    m_lastAudioEventRevision = revision;
    m_signals.recordingAudioStateChanged(stateJson);
}

} // namespace rerovo_vuz
