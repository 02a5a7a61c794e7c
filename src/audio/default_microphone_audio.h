#pragma once

#include "audio/audio_encoder.h"
#include "platform/default_microphone.h"

namespace rerovo_vuz::recording {

/// The sound of a plain recording: the system's default microphone, as it comes. Unlike a chosen input, this one has
/// no silence to fall back on, so losing it fails the recording.
class DefaultMicrophoneAudio final : public RecordingAudio {
public:
    ~DefaultMicrophoneAudio() override;

    /// Succeeds only once the microphone has been heard.
    Status open(RecordingAudioHost& host, platform::AacFormat& format) override;
    void startRecordingAudioEncoder() override;
    void startCapture() override;
    void sampleWritten(Ticks, Ticks) override {}
    void signalCaptureStop() override {}
    void drain() override;
    void teardownRecordingAudio() override;

private:
    /// Of the samples that were queued.
    struct Tally {
        Clock::TimePoint began = steadyClock().now();
        unsigned long long samples = 0;
        Ticks end{};
        Ticks duration{};
    };

    Status createDefaultAudioSourceReader();
    Status setDefaultAudioReaderPcmType();
    Status awaitFirstSample();
    Status createRecordingAudioEncoder(platform::AacFormat& format);
    void stopDefaultAudioReader();

    void runReaderThread();
    AudioOutcome audioCaptureLoop(Tally& tally);
    AudioOutcome queueSample(platform::PcmSample sample, Tally& tally);
    bool isRunning() const;

    RecordingAudioHost* m_host = nullptr;
    std::unique_ptr<platform::MicrophoneReader> m_reader;
    RecordingAudioEncoder m_encoder;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_ready = false;
    bool m_captureStarted = false;
    /// From before the recording was active, when it could not be latched.
    AudioOutcome m_earlyFailure;

    platform::ThreadSlot m_thread;
};

} // namespace rerovo_vuz::recording
