#pragma once

#include "faces/face_sdk.h"
#include "faces/face_worker.h"

#include <QList>
#include <QRect>

namespace rerovo_vuz {

/// One relative move of the camera. A quotient that no 32-bit integer can hold is no move; one that a step cannot
/// hold wraps around.
std::int16_t panTiltStep(double offset, int divisor);

/// Follows one face on a thread of its own, and moves the camera to keep that face in the middle.
/// For the one thread at a time that controls the camera. A failure ends the tracking, and never the camera.
class FaceTracker {
public:
    /// Every face, and the followed one, in the frame turned by the face-detect rotation.
    using Report = std::function<void(const QList<QRect>&, const QRect&)>;

    FaceTracker(FaceWorkerContext context, Report report);

    /// A new model takes effect only after tracking was off.
    void setFaceTracking(const FaceWorkerRequest& request);
    /// At the camera's start and stop, which leave the request as it is.
    void startIfWanted();
    void stop() { m_worker.stopWorkerThread(); }

private:
    void startFaceTrackingWorker(const std::string& modelPath);

    // On the worker.
    void faceTrackingLoop(FDFTSDK& sdk, const std::string& modelPath);
    FaceWorker::Step trackNextFrame(FDFTSDK& sdk, const std::string& modelPath);
    void chooseFace(std::vector<DetectedFace>& faces);
    FaceTargetRect follow(const TrackingResult& tracked);

    const FaceWorkerContext m_context;
    const Report m_report;
    FaceWorker m_worker;
};

} // namespace rerovo_vuz
