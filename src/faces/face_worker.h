#pragma once

#include "faces/face_requests.h"
#include "faces/face_targets.h"
#include "frames/analysis_buffers.h"

#include <condition_variable>
#include <functional>
#include <thread>

namespace rerovo_vuz {

/// What the two face workers share with their camera.
struct FaceWorkerContext {
    std::string cameraId;
    FaceRequests& requests;
    TrackingTarget& trackingTarget;
    LightLinkageTarget& lightLinkageTarget;
    FaceAnalysisBuffers& buffers;
    std::function<bool()> isCapturing;
    /// Binds the camera's controls to the calling thread.
    std::function<void()> enumerateStandardControls;
    std::function<bool(std::int16_t pan, std::int16_t tilt)> panTiltRelative;
};

/// What detection and tracking have in common: a thread that runs one model, and the log lines about it. For the one
/// thread at a time that controls the camera, unless a method says otherwise.
class FaceWorker {
public:
    enum class Readiness { Clear, AlreadyRunning, Blocked };

    /// `feature` names it in the log.
    FaceWorker(const char* feature, std::string cameraId);
    ~FaceWorker() { stopWorkerThread(); }

    /// Makes room for a worker with this model, unless that is running already.
    Readiness prepareFor(const std::string& modelPath);
    /// Throws std::system_error when there is no thread to be had.
    void start(const std::string& modelPath, std::function<void()> body);
    /// Joins the thread, unless it is the calling one.
    void stopWorkerThread();
    /// The same, and says so if there was one.
    void switchOff(const std::string& desiredModel, const char* reason);

    /// False too once the body has returned by itself.
    bool isRunning() const { return m_running; }
    /// For a body that is about to return.
    void markEnded() { m_running = false; }
    const std::string& activeModel() const { return m_activeModel; }

    /// For the body: calls `step` until it is stopped or `step` says to end.
    enum class Step { Worked, NoFrame, SwitchedOff, End };
    void loop(const std::function<Step()>& step);

    void logFaceWorker(const char* action, const std::string& desiredModel, const char* reason,
                       bool deduped = false) const;
    /// Any thread. `detail` follows the reason.
    void logSkipped(const char* reason, const std::string& detail = {}) const;
    void logFailed(const char* reason, const std::string& detail = {}) const;
    void logUnknownModel(const std::string& modelPath) const;

private:
    void logProblem(int level, const char* action, const char* reason, const std::string& detail) const;

    const char* const m_feature;
    const std::string m_cameraId;
    std::string m_activeModel;
    std::thread m_thread;
    std::atomic<bool> m_running = false;

    std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopRequested = false;
};

} // namespace rerovo_vuz
