/*
 * Keeps the stream's rotations and final transform under locks of their own, so that they outlast
 * each camera, and brings cameras and frame delivery into line with them. Setters record the wish;
 * camera work runs on the operation queue, either waited for or posted so that the latest task
 * replaces a waiting one. In automatic mode a binding to the camera supplies the rotation through
 * followCamera(); in manual mode the stored angle applies. The two mode setters share one queue
 * key, and a flag for due realignment preserves the work of a task that was replaced.
 */
#include "stream/stream_orientation.h"

#include "base/logging.h"

namespace rerovo_vuz {

StreamOrientation::StreamOrientation(StreamContext stream, FrameDelivery& delivery, Signals emitters)
    : m_stream(stream)
    , m_delivery(delivery)
    , m_signals(std::move(emitters))
{
}

void StreamOrientation::setCameraRotation(int degrees)
{
    if (!isRightAngle(degrees)) {
        logFormat(LogLevel::Warning, "Unsupported camera rotation: %d", degrees);
        return;
    }

    m_stream.queue.invoke([this, rotation = normalizeDegrees(degrees)] {
        const bool takesEffect = m_rotations.with([&](Rotations& rotations) {
            // The angle is stored in either mode but applied only in manual mode. With automatic
            // on and 0 stored, a call with 90 reaches no camera; switching automatic off later
            // turns the frames to 90.
            if (std::exchange(rotations.manualCameraRotation, rotation) == rotation || rotations.automatic)
                return false;
            rotateFrames(rotations, rotation);
            return true;
        });
        if (takesEffect) {
            // Drops the waiting final frame, which was made with the old rotation, before the
            // camera learns the new one.
            m_delivery.clearFinalFrameMailbox();
            m_stream.camera.tell(&Camera::setCameraRotation, rotation);
        }
    });
}

void StreamOrientation::setFaceDetectRotation(int degrees)
{
    if (!isRightAngle(degrees)) {
        logFormat(LogLevel::Warning, "Unsupported face detect rotation: %d", degrees);
        return;
    }

    m_stream.queue.invoke([this, rotation = normalizeDegrees(degrees)] {
        // Stored even without a camera; sendRotations() gives it to the next one if the mode is
        // manual then.
        m_rotations.with([&](Rotations& rotations) { rotations.manualFaceDetectRotation = rotation; });
        m_stream.camera.tell(&Camera::setFaceDetectRotation, rotation);
    });
}

void StreamOrientation::setAutoCameraOrientationEnabled(bool enabled)
{
    m_rotations.with([&](Rotations& rotations) {
        if (std::exchange(rotations.automatic, enabled) == enabled)
            return;
        rotations.realignmentDue = true;
        // Delivery changes at once on the calling thread, the camera later on the queue. Automatic
        // mode starts from 0 until the camera reports its turn.
        rotateFrames(rotations, enabled ? 0 : rotations.manualCameraRotation);
    });

    // Posted even when nothing changed; applyAutomaticSwitch() decides whether there is work.
    m_stream.queue.postLatestConfiguration(&m_rotations, [this] { applyAutomaticSwitch(); }, "auto_camera_orientation");
}

void StreamOrientation::applyAutomaticSwitch()
{
    const std::shared_ptr<Camera>& camera = m_stream.camera.bound();
    if (!camera)
        return;

    // A binding alone does not prove that all is well: this task may have replaced one that switched it off, and a
    // turn that came in between was ignored.
    const Rotations rotations = m_rotations.get();
    // Off and on again in quick succession leaves one task, with the old binding still attached.
    // The flag set by both calls makes it realign all the same. In manual mode it always realigns,
    // which also removes the binding.
    if (rotations.automatic && m_orientationBinding && !rotations.realignmentDue)
        return;

    try {
        realign(*camera);
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Attach camera orientation failed: %s", error.what());
    }
}

void StreamOrientation::setCameraRotationMode(bool automatic, int manualRotation)
{
    if (!isRightAngle(manualRotation)) {
        logMessage(LogLevel::Warning, "Unsupported manual camera orientation");
        return;
    }

    const int rotation = normalizeDegrees(manualRotation);
    const quint64 revision = m_rotations.with([&](Rotations& rotations) -> quint64 {
        // Zero means that nothing changed, and no task is posted for it.
        if (rotations.automatic == automatic && rotations.manualCameraRotation == rotation)
            return 0;
        rotations.automatic = automatic;
        rotations.manualCameraRotation = rotation;
        rotations.realignmentDue = true;
        // A switch to automatic keeps the present rotation until the camera reports another,
        // unlike setAutoCameraOrientationEnabled(), which goes back to 0.
        if (!automatic)
            rotateFrames(rotations, rotation);
        return ++rotations.rotationModeRevision;
    });
    if (revision != 0) {
        m_stream.queue.postLatestConfiguration(
            &m_rotations, [=, this] { applyRotationMode(automatic, rotation, revision); }, "camera_rotation_mode");
    }
}

void StreamOrientation::applyRotationMode(bool automatic, int rotation, quint64 revision)
{
    const bool isLatest = m_rotations.with([&](Rotations& rotations) {
        // A newer mode change may arrive when this task has already left the queue and can no
        // longer be replaced. The older one then stops here, before it overwrites the face
        // detection angle.
        if (rotations.rotationModeRevision != revision)
            return false;
        rotations.manualFaceDetectRotation = rotation;
        return true;
    });
    const std::shared_ptr<Camera>& camera = m_stream.camera.bound();
    if (!isLatest || !camera)
        return;

    // Also in automatic mode: this task may have replaced one whose rotation the stream already waits for.
    realign(*camera);
    // In automatic mode the binding announces the orientation. In manual mode nothing else would,
    // so the chosen angle stands for both roll and rotation.
    if (!automatic)
        m_signals.cameraOrientationChanged(rotation, rotation, 0);
}

void StreamOrientation::setFinalFrameTransform(OrientationTransform transform)
{
    // Normalized before the comparison, so that two spellings of the same turn count as no change.
    transform.rotation = normalizeRightAngle(transform.rotation);
    const bool changed = m_finalTransform.with([&](OrientationTransform& stored) {
        if (std::exchange(stored, transform) == transform)
            return false;
        // Done under the transform's lock, so that concurrent callers cannot leave the processing
        // flag of one with the transform of the other.
        m_delivery.invalidateProcessedFrameDeliveryConfiguration();
        m_delivery.setProcessingRequired(FrameDelivery::Processing::FinalTransform,
                                         transform != OrientationTransform{});
        return true;
    });
    if (!changed)
        return;

    m_delivery.clearFinalFrameMailbox();
    const auto apply = [this] {
        if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound())
            sendFinalTransform(*camera);
    };
    // The task reads the stored transform when it runs, so replacing a waiting task loses nothing.
    m_stream.queue.postLatestConfiguration(&m_finalTransform, apply, "final_frame_transform");
}

void StreamOrientation::configureCamera(Camera& camera)
{
    sendRotations(camera);
    sendFinalTransform(camera);
}

void StreamOrientation::generationOpened(Camera& camera, quint64)
{
    attachCameraOrientation(camera);
}

void StreamOrientation::generationClosed(Camera&, bool)
{
    // The binding's callbacks refer to this camera, so it goes before the camera stops.
    m_orientationBinding.reset();
}

void StreamOrientation::cameraChanged()
{
    m_rotations.with([this](Rotations& rotations) {
        // The turn reported by the previous camera does not carry over; a manual angle does.
        rotateFrames(rotations, rotations.automatic ? 0 : rotations.manualCameraRotation);
    });
}

// Call only with the rotations locked, as each caller does, so that the effective angle and the
// delivery settings change together. Zero needs no rotation step.
void StreamOrientation::rotateFrames(Rotations& rotations, int rotation)
{
    rotations.effectiveCameraRotation = rotation;
    m_delivery.invalidateProcessedFrameDeliveryConfiguration();
    m_delivery.setProcessingRequired(FrameDelivery::Processing::CameraRotation, rotation != 0);
}

void StreamOrientation::realign(Camera& camera)
{
    // The old binding goes first, so that it is not attached while the rotations are sent again.
    // If sending throws, the missing binding makes the next automatic switch try again.
    m_orientationBinding.reset();
    sendRotations(camera);
    attachCameraOrientation(camera);
}

void StreamOrientation::attachCameraOrientation(Camera& camera)
{
    if (!autoCameraOrientationEnabled() || !camera.isOrientationCapableModel())
        return;

    m_orientationBinding.emplace(camera, m_stream.owner,
                                 CameraOrientationBinding::Callbacks{
                                     .follow = [this, &camera](int rotation) { followCamera(camera, rotation); },
                                     .announce =
                                         [this](const CameraOrientationState& state) {
                                             if (autoCameraOrientationEnabled())
                                                 m_signals.cameraOrientationChanged(state.rawRollDegrees,
                                                                                    state.rotation, state.revision);
                                         },
                                 });
}

void StreamOrientation::followCamera(Camera& camera, int rotation)
{
    const bool turned = m_rotations.with([&](Rotations& rotations) {
        // Ignores a report that comes after the switch to manual, and one that repeats the current
        // angle. From 0, a report of 90 turns the frames and the camera; a second 90 does nothing.
        if (!rotations.automatic || rotations.effectiveCameraRotation == rotation)
            return false;
        rotateFrames(rotations, rotation);
        return true;
    });
    if (!turned)
        return;

    try {
        camera.setFaceDetectRotation(rotation);
        camera.setCameraRotation(rotation);
    } catch (const std::exception& error) {
        // The camera has both rotations, but no effect worker until its next setting.
        logFormat(LogLevel::Error, "Follow camera orientation failed: %s", error.what());
    }
}

void StreamOrientation::sendRotations(Camera& camera)
{
    const Rotations rotations = m_rotations.with([](Rotations& stored) {
        // Cleared in the same lock as the copy is made: a change that comes later sets the flag
        // again and posts its own task.
        stored.realignmentDue = false;
        return stored;
    });
    // In automatic mode face detection follows the frames, and the manual angle waits unused.
    camera.setFaceDetectRotation(rotations.automatic ? rotations.effectiveCameraRotation
                                                     : rotations.manualFaceDetectRotation);
    camera.setCameraRotation(rotations.effectiveCameraRotation);
}

void StreamOrientation::sendFinalTransform(Camera& camera) const
{
    const OrientationTransform transform = m_finalTransform.get();
    camera.setFinalFrameTransform(transform.flipHorizontal, transform.flipVertical, transform.rotation);
}

} // namespace rerovo_vuz
