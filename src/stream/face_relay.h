#pragma once

#include "stream/stream_context.h"

namespace rerovo_vuz {

/// Keeps what the host wants of face detection and tracking across sessions, and passes on the camera's results
/// while they are current. Any thread; the setters wait for the operation queue.
class FaceRelay final : public SessionListener {
public:
    struct Signals {
        std::function<void(bool)> faceDetectToggled;
        std::function<void(bool)> faceTrackingToggled;
        std::function<void(const QString&)> faceDetectLifecycleChanged;
        std::function<void(const QList<QRect>&, const QByteArray&)> faceDetectStateChanged;
        std::function<void(const QList<QRect>&, int, const QByteArray&)> faceDetectSelectionStateChanged;
        std::function<void(const QList<QRect>&, const QRect&)> faceTrackingStateChanged;
    };

    FaceRelay(StreamContext stream, Signals emitters);

    void setFaceDetect(bool enable, const std::string& modelPath);
    void setFaceTracking(bool enable, const std::string& modelPath);
    void setSelectedFaceIndex(int index);
    void setSelectedFaceTarget(int index, const QRect& rawBox);
    void setPanTiltDivisor(int panDivisor, int tiltDivisor);
    QString faceDetectLifecycleStateJson() const { return m_detection.get().lifecycleJson; }

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;
    void callbacksStopped() override;

private:
    /// The latest call of setFaceDetect(), which may not have reached the queue yet, and what came of it.
    struct Detection {
        quint64 requestId = 0;
        bool desiredEnabled = false;
        QString modelName;
        QString lifecycleJson;
    };

    struct LifecycleEvent {
        /// 0 holds for any request.
        quint64 requestId = 0;
        QString state;
        QString failureStage;
        QString reason;
        qint64 modelValidationMs = 0;
        qint64 sdkInitializationMs = 0;
        qint64 threadStartMs = 0;
        qint64 firstAnalysisMs = 0;
    };

    void switchDetection(const FaceWorkerRequest& request);
    void relayFaceTrackingStateChanged(quint64 generation, const QList<QRect>& boxes, const QRect& trackedBox) const;
    void relayFaceDetectStateChanged(quint64 generation, const QList<QRect>& boxes, const QByteArray& faceData) const;
    void relayFaceDetectSelectionStateChanged(quint64 generation, const QList<QRect>& boxes, int selectedFaceIndex,
                                              const QByteArray& faceData) const;
    void relayFaceDetectLifecycleChanged(quint64 generation, const LifecycleEvent& event);
    void publishFaceDetectLifecycle(quint64 generation, const LifecycleEvent& event) noexcept;
    void storeAndAnnounce(quint64 generation, const LifecycleEvent& event);

    const StreamContext m_stream;
    const Signals m_signals;
    Guarded<Detection> m_detection;

    // What the next start applies. Operation queue only.
    FaceWorkerRequest m_detectRequest;
    FaceWorkerRequest m_trackingRequest;
    int m_panDivisor = 8;
    int m_tiltDivisor = 15;
};

} // namespace rerovo_vuz
