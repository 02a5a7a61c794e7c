#pragma once

#include "frames/frame_mailbox.h"
#include "stream/pending_frame.h"
#include "stream/stream_context.h"

#include <atomic>

namespace rerovo_vuz {

/// Publishes a stream's final frames. Any thread.
///
/// They come by one of two roads. While nothing has to be done to them, raw frames are published on the capture
/// thread. Otherwise the camera's effect worker makes them, and the newest is published on the owner's thread.
class FrameDelivery final : public SessionListener {
public:
    struct Signals {
        std::function<void(const QByteArray&, int, int)> rawFrameReceived;
        std::function<void(int, int, quint64)> finalFrameSizeChanged;
        std::function<void()> finalFrameAvailable;
        std::function<void(const QByteArray&, int, int)> frameReceived;
    };

    /// Why frames take the processed road. Each has one component that sets it.
    enum class Processing : unsigned { Effects = 1, CameraRotation = 2, FinalTransform = 4 };

    FrameDelivery(StreamContext stream, Signals emitters);

    LatestVideoFrameMailbox& mailbox() { return m_frameMailbox; }
    /// The size of the last published frame; empty when there is none.
    QSize finalFrameSize() const { return m_finalFrameSize; }

    void setLegacyFrameSignalEnabled(bool enabled) { m_legacyFrameSignalEnabled = enabled; }
    bool legacyFrameSignalEnabled() const { return m_legacyFrameSignalEnabled; }

    void setProcessingRequired(Processing reason, bool required);
    /// Processed frames that are on their way show old settings, and will not be published.
    void invalidateProcessedFrameDeliveryConfiguration() { ++m_processedDeliveryToken; }

    void clearFinalFrameMailbox();
    /// Also drops a waiting processed frame, and makes the next frame count as the first.
    void clearFrame();

    /// The raw road's entry. `data` is NV12 and valid only during the call.
    void onFrameReceived(const unsigned char* data, quint64 width, quint64 height, quint64 generation);

    void generationOpened(Camera& camera, quint64 generation) override;
    void generationClosed(Camera& camera, bool wasRunning) override;

private:
    struct FinalFrame {
        QByteArray data;
        int width = 0;
        int height = 0;
        quint64 generation = 0;
        FrameOrientationSnapshot orientation;
    };

    struct ProcessedFrame {
        FinalFrame frame;
        int pixelFormat = 0;
        quint64 token = 0;
    };

    enum class Road { Raw, Processed };

    bool processedFrameRequired() const { return m_processingReasons != 0; }
    void enqueueProcessedFrameDelivery(FinalFrame frame, int pixelFormat);
    void onProcessedFrameReceived(const ProcessedFrame& processed);
    void publishFinalFrame(FinalFrame frame, Road road);
    bool store(const FinalFrame& frame);
    void forwardToRecording(const FinalFrame& frame);
    void announce(const FinalFrame& frame);

    const StreamContext m_stream;
    const Signals m_signals;
    LatestVideoFrameMailbox m_frameMailbox;
    PendingFrame<ProcessedFrame> m_pendingProcessedFrame;
    Guarded<std::weak_ptr<Camera>> m_recordingTarget;
    std::atomic<quint64> m_frameSequence = 0;
    std::atomic<QSize> m_finalFrameSize = QSize(0, 0);
    std::atomic<unsigned> m_processingReasons = 0;
    std::atomic<quint64> m_processedDeliveryToken = 0;
    std::atomic<bool> m_legacyFrameSignalEnabled = true;
};

} // namespace rerovo_vuz
