#pragma once

#include "audio/audio_encoder.h"
#include "audio/selected_capture.h"

namespace rerovo_vuz::recording {

/// The sound of a session: its inputs, mixed into one 48 kHz stereo track that is exactly as long as the video.
///
///     lanes -> converters -> the session's mixer -> mix thread -> encoder thread -> the recording's mux
class MixedAudio final : public RecordingAudio {
public:
    explicit MixedAudio(std::shared_ptr<AudioRecordingSession> session);
    ~MixedAudio() override;

    Status open(RecordingAudioHost& host, platform::AacFormat& format) override;
    void startRecordingAudioEncoder() override;
    void startCapture() override;
    void sampleWritten(Ticks time, Ticks duration) override;
    void signalCaptureStop() override;
    void drain() override;
    void teardownRecordingAudio() override;

    void setStateCallback(const StateCallback& callback) override;
    void setState(const std::string& state, const std::string& code, const std::string& stage) override;
    void markStopRequested() override;

private:
    void runMixThread();
    AudioOutcome recordingAudioMixLoop();
    /// Sets `progressed` unless it has to wait for an input or for the encoder.
    AudioOutcome mixBlock(std::int64_t missingFrames, HostTime start, bool force, bool& progressed);

    const std::shared_ptr<AudioRecordingSession> m_session;
    RecordingAudioHost* m_host = nullptr;
    RecordingAudioEncoder m_encoder;
    WindowsSelectedAudioCapture m_capture;
    StopSignal m_stop;
    platform::ThreadSlot m_mixThread;
};

} // namespace rerovo_vuz::recording
