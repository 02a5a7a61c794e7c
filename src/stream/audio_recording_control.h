#pragma once

#include "stream/audio_request.h"
#include "stream/frame_delivery.h"
#include "stream/managed_stream_lifecycle.h"

namespace rerovo_vuz {

/// A stream's recordings from chosen microphones: holds a request against the stream as it is now, keeps the session
/// of the one that it accepted, and passes on that session's documents and no others.
///
/// Any thread; both calls wait for the operation queue, where the state lives and the signals are emitted.
class AudioRecordingControl final : public SessionListener {
public:
    struct Signals {
        std::function<void(const QString&)> recordingAudioStateChanged;
        std::function<void(const QString&)> recordingAudioRequestRejected;
    };

    AudioRecordingControl(StreamContext stream, const FrameDelivery& delivery, const ManagedStreamLifecycle& lifecycle,
                          Signals emitters);

    // False comes after exactly one rejection.
    bool start(const QString& sourceId, const std::string& filePath, int targetFps, const QString& requestJson);
    bool stop(const QString& sessionId);

    void generationOpened(Camera& camera, quint64 generation) override;

private:
    /// Always false.
    bool rejectRecordingAudioRequest(const AudioRecordingCall& call, const char* code) const;

    // On the queue. The first three return the code of the rejection, or null.
    const char* acceptRecordingAudioRequest(const AudioRecordingCall& call);
    const char* checkAgainstStream(const AudioRecordingCall& call) const;
    const char* startSession(const AudioRecordingCall& call);
    bool stopRecordingWithAudioOnQueue(const std::string& sessionId);
    void relayRecordingAudioState(const QString& stateJson);
    bool hasLiveSession() const { return m_activeAudioSession && !m_activeAudioSession->isTerminal(); }

    const StreamContext m_stream;
    const FrameDelivery& m_delivery;
    const ManagedStreamLifecycle& m_lifecycle;
    const Signals m_signals;

    /// Stays after its end, until the next request is accepted.
    std::shared_ptr<recording::AudioRecordingSession> m_activeAudioSession;
    quint64 m_lastAudioEventRevision = 0;
};

} // namespace rerovo_vuz
