#pragma once

#include "stream/frame_delivery.h"

#include <optional>

namespace rerovo_vuz {

/// Hands recording requests to the stream's camera, with the size of the final frame as their canvas, and brings its
/// reports to the owner's thread. Any thread; every call waits for the operation queue.
class RecordingControl final : public SessionListener {
public:
    struct Signals {
        std::function<void(const QString&)> recordingStarted;
        std::function<void(const QString&)> recordingStopped;
        std::function<void(const QString&, const QString&, const QString&)> recordingFailed;
        std::function<void(const QString&, const QString&, const QString&)> recordingWarning;
    };

    RecordingControl(StreamContext stream, const FrameDelivery& delivery, Signals emitters);

    /// Without `quality`, at the camera's own.
    void startRecording(const std::string& filePath, std::optional<int> quality);
    bool startRecordingAsync(const std::string& filePath, int targetFps);
    void stopRecording();
    bool stopRecordingAsync();
    bool isRecording() const;
    void setRecordingQuality(int quality);

    void generationOpened(Camera& camera, quint64 generation) override;

private:
    /// On the queue. Fixes the canvas and returns the camera; null when there is nothing to record yet.
    Camera* prepareCamera();

    const StreamContext m_stream;
    const FrameDelivery& m_delivery;
    const Signals m_signals;
};

} // namespace rerovo_vuz
