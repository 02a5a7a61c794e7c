#pragma once

#include "camera/failure_classification.h"
#include "camera/format_negotiation.h"
#include "camera/mf_callback.h"

namespace rerovo_vuz {

/// A camera's hold on its device: opens it, agrees on a format, keeps samples coming, and closes it.
/// One thread at a time opens and closes; any thread may use the getters and the requested format.
class CaptureSession final : private MFCallback::Host {
public:
    /// All are called on the capture thread.
    struct Hooks {
        std::function<void()> effectInputArrived;
        std::function<bool()> isRecording;
        std::function<void()> readFailed;
    };

    CaptureSession(std::string cameraId, const SettingsStore& settings, const FaceRequests& faces,
                   FaceAnalysisBuffers& buffers, Hooks hooks);
    virtual ~CaptureSession() = default;

    /// Opens the device for the next open() to use. Stores no failure, and returns it instead.
    CameraStartFailureInfo prepareMediaSource();

    /// `owner` keeps this session alive; without one, frames reach `onFrame` and nothing else.
    /// After a failure the device is closed.
    bool open(RawFrameCallback onFrame, const std::shared_ptr<void>& owner);
    /// After open(). After a failure the device is still open.
    bool startReading();

    // The three steps of a stop, between which the camera stops its workers. Each may be repeated.
    void stopReading();
    void endCapturing() { m_state = State::Idle; }
    void close();

    bool isCapturing() const { return m_state == State::Capturing; }
    CameraStartFailureInfo lastStartFailure() const { return m_failure.get(); }
    void clearStartFailure() { m_failure.clear(); }

    void requestFormat(const FormatRequest& request);
    FormatRequest requestedFormat() const { return m_formats.get().requested; }
    CameraResolution activeFormat() const { return m_formats.get().active; }
    NativeFrameTiming nativeFrameTiming() const { return m_formats.get().timing; }
    std::vector<CameraResolution> cachedResolutions() const { return m_formats.get().offered; }

private:
    enum class State { Idle, Capturing, Failed };

    struct Formats {
        FormatRequest requested;
        CameraResolution active;
        NativeFrameTiming timing;
        std::vector<CameraResolution> offered;
    };

    Status createVideoSourceReader();
    Status activateDevice();
    Status fail(const char* stage, Status status, const char* message);
    std::optional<SelectedFormat> negotiate();
    void updateActiveFormat();
    MFCallback::Layout sampleLayout(const SelectedFormat& selected) const;
    /// The reader and the source, but not the callback.
    void releaseReader();
    void releaseDevice();

    EffectHandOver route(const CapturedFrame& frame) override { return m_router.route(frame); }
    void retainEffectInput(RetainedEffectSlot input) override;
    void wakeEffectWorker() override;
    bool isRecording() const override { return m_hooks.isRecording(); }
    void reportAsyncReadFailure(Status status, bool beforeFirstFrame) override;

    const std::string m_cameraId;
    const Hooks m_hooks;
    RetainedEffectInput& m_retainedEffectInput;
    FrameRouter m_router;

    std::atomic<State> m_state = State::Idle;
    StoredStartFailure m_failure;
    Guarded<Formats> m_formats;

    std::unique_ptr<platform::MediaSource> m_preparedMediaSource;
    std::unique_ptr<platform::MediaSource> m_mediaSource;
    std::shared_ptr<platform::SourceReader> m_sourceReader;
    std::shared_ptr<MFCallback> m_readCallback;
};

} // namespace rerovo_vuz
