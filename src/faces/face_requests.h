#pragma once

#include <rerovo_vuz/base/guarded.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace rerovo_vuz {

struct FaceWorkerRequest {
    bool enabled = false;
    std::string modelPath;
    /// Detection only: echoed in its lifecycle signals.
    std::uint64_t requestId = 0;
};

/// What the host asks of a camera's face workers. The capture callback reads it too, to make only the images that
/// they need. Any thread.
class FaceRequests {
public:
    Guarded<FaceWorkerRequest> detection;
    Guarded<FaceWorkerRequest> tracking;
    std::atomic<bool> lightLinkageFaceSelectionEnabled = false;
    std::atomic<bool> lightLinkageFaceTargetModeEnabled = false;
    std::atomic<int> panDivisor = 2;
    std::atomic<int> tiltDivisor = 4;

    bool detectionWanted() const { return detection.with(isEnabled); }
    bool trackingWanted() const { return tracking.with(isEnabled); }
    bool lightLinkageWanted() const { return lightLinkageFaceSelectionEnabled || lightLinkageFaceTargetModeEnabled; }

    /// Anything but a right angle is refused with a warning.
    void setFaceDetectRotation(int degrees);
    /// How frames are turned before detection: 0, 90, 180 or 270.
    int faceDetectRotation() const { return m_faceDetectRotation; }

private:
    static bool isEnabled(const FaceWorkerRequest& request) { return request.enabled; }

    std::atomic<int> m_faceDetectRotation = 0;
};

} // namespace rerovo_vuz
