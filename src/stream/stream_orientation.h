#pragma once

#include "frames/orientation.h"
#include "stream/frame_delivery.h"
#include "stream/orientation_binding.h"
#include "stream/stream_context.h"

#include <optional>

namespace rerovo_vuz {

/// Which way up a stream's frames go: the camera rotation before the effects, the rotation under which faces are
/// looked for, and the final mirrors and rotation after the effects. Any thread.
///
/// The first two come from the host or, in automatic mode, from a camera that knows how it is mounted.
class StreamOrientation final : public SessionListener {
public:
    struct Signals {
        std::function<void(int, int, quint64)> cameraOrientationChanged;
    };

    StreamOrientation(StreamContext stream, FrameDelivery& delivery, Signals emitters);

    void setCameraRotation(int degrees);
    void setFaceDetectRotation(int degrees);
    void setAutoCameraOrientationEnabled(bool enabled);
    bool autoCameraOrientationEnabled() const { return m_rotations.get().automatic; }
    void setCameraRotationMode(bool automatic, int manualRotation);
    void setFinalFrameTransform(OrientationTransform transform);

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;
    void generationClosed(Camera& camera, bool wasRunning) override;
    void cameraChanged() override;

private:
    struct Rotations {
        bool automatic = false;
        int manualCameraRotation = 0;
        int manualFaceDetectRotation = 0;
        /// What frames get: the last polled rotation in automatic mode, else the manual one.
        int effectiveCameraRotation = 0;
        quint64 rotationModeRevision = 0;
        /// The host has changed the mode since the camera was last given these.
        bool realignmentDue = false;
    };

    /// Under the lock of `rotations`, so that the road that frames take never disagrees with it.
    void rotateFrames(Rotations& rotations, int rotation);
    void applyAutomaticSwitch();
    void applyRotationMode(bool automatic, int rotation, quint64 revision);
    /// Gives the camera the stream's rotations, and in automatic mode begins anew to follow it.
    void realign(Camera& camera);
    void attachCameraOrientation(Camera& camera);
    void followCamera(Camera& camera, int rotation);
    void sendRotations(Camera& camera);
    void sendFinalTransform(Camera& camera) const;

    const StreamContext m_stream;
    FrameDelivery& m_delivery;
    const Signals m_signals;
    Guarded<Rotations> m_rotations;
    Guarded<OrientationTransform> m_finalTransform;
    /// Operation queue only.
    std::optional<CameraOrientationBinding> m_orientationBinding;
};

} // namespace rerovo_vuz
