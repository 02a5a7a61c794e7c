#pragma once

#include "base/clock.h"
#include "faces/face_selection.h"
#include "faces/face_worker.h"

namespace rerovo_vuz {

/// How long each phase of the detector's latest start took; 0 until it is over.
struct FaceDetectTimings {
    qint64 modelValidationMs = 0;
    qint64 sdkInitializationMs = 0;
    qint64 threadStartMs = 0;
    qint64 firstAnalysisMs = 0;
};

struct FaceDetectLifecycle {
    quint64 requestId = 0;
    const char* state = "";
    const char* failureStage = "";
    const char* reason = "";
    FaceDetectTimings timings;
};

/// Finds the faces in a camera's frames on a thread of its own, and reports every phase of that thread's life.
/// For the one thread at a time that controls the camera. A failure ends the detector, and never the camera.
class FaceDetector {
public:
    /// Called on the controlling thread or on the worker.
    struct Reports {
        std::function<void(const FaceDetectLifecycle&)> lifecycleChanged;
        std::function<void(const FaceReport&)> facesFound;
        /// Detection was switched off: nobody should go on showing boxes.
        std::function<void()> facesCleared;
    };

    FaceDetector(FaceWorkerContext context, Reports reports);

    void setFaceDetect(const FaceWorkerRequest& request);
    /// At the camera's start and stop, which leave the request as it is.
    void startIfWanted();
    void stop() { m_worker.stopWorkerThread(); }

private:
    void disable(const std::string& modelPath);
    void startFaceDetectWorker(const std::string& modelPath);
    bool validateModel(const std::string& modelPath);
    std::shared_ptr<FDFTSDK> constructSdk(const std::string& modelPath);
    void startThread(const std::shared_ptr<FDFTSDK>& sdk, const std::string& modelPath);

    // On the worker.
    void runFaceDetectWorker(FDFTSDK& sdk, const std::string& modelPath);
    FaceWorker::Step analyseNextFrame(FDFTSDK& sdk, const std::string& modelPath);
    std::optional<AnalysisFrame> takeFrame(bool lightLinkage) const;

    void measure(qint64 FaceDetectTimings::* phase, Clock::TimePoint since);
    void report(const char* state, const char* reason) const;
    void reportFailure(const char* stage, const char* reason);

    const FaceWorkerContext m_context;
    const Reports m_reports;
    Clock::TimePoint m_faceDetectStartedAt;
    Guarded<FaceDetectTimings> m_timings;
    std::atomic<bool> m_firstAnalysisReady = false;
    FaceWorker m_worker;
};

} // namespace rerovo_vuz
