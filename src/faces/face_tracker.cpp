#include "faces/face_tracker.h"

#include "base/clock.h"
#include "base/logging.h"
#include "faces/face_boxes.h"
#include "faces/face_geometry.h"
#include "platform/files.h"

#include <cmath>
#include <limits>

namespace rerovo_vuz {
namespace {

using Step = FaceWorker::Step;

constexpr long long kLogIntervalMs = 2000;

/// For faces that all have one.
std::vector<FaceTargetRect> boundsOf(const std::vector<DetectedFace>& faces)
{
    std::vector<FaceTargetRect> boxes;
    boxes.reserve(faces.size());
    for (const DetectedFace& face : faces)
        boxes.push_back(*toFaceBounds(face));
    return boxes;
}

} // namespace

std::int16_t panTiltStep(double offset, int divisor)
{
    const double quotient = divisor != 0 ? offset / divisor : 0;
    const bool fits = std::abs(quotient) <= std::numeric_limits<std::int32_t>::max();
    return fits ? static_cast<std::int16_t>(static_cast<std::int32_t>(quotient)) : std::int16_t{0};
}

FaceTracker::FaceTracker(FaceWorkerContext context, Report report)
    : m_context(std::move(context))
    , m_report(std::move(report))
    , m_worker("face_tracking", m_context.cameraId)
{
}

void FaceTracker::setFaceTracking(const FaceWorkerRequest& request)
{
    const std::string& model = request.modelPath;
    m_context.requests.tracking.set(request);
    m_worker.logFaceWorker("requested", model, "setFaceTracking");

    if (!request.enabled) {
        m_worker.switchOff(model, "setFaceTracking:disable");
        m_context.trackingTarget.clear();
        m_report({}, {});
    } else if (!m_context.isCapturing()) {
        m_worker.logFaceWorker("skipped", model, "capture_not_running");
    } else if (m_worker.isRunning()) {
        const bool sameModel = m_worker.activeModel() == model;
        m_worker.logFaceWorker("skipped", model, sameModel ? "setFaceTracking:enable" : "model_change_while_running",
                               sameModel);
    } else {
        startFaceTrackingWorker(model);
        if (m_worker.isRunning())
            m_worker.logFaceWorker("started", model, "setFaceTracking:enable");
    }
}

void FaceTracker::startIfWanted()
{
    if (const FaceWorkerRequest request = m_context.requests.tracking.get(); request.enabled && !m_worker.isRunning())
        startFaceTrackingWorker(request.modelPath);
}

void FaceTracker::startFaceTrackingWorker(const std::string& modelPath)
{
    if (m_worker.prepareFor(modelPath) != FaceWorker::Readiness::Clear)
        return;
    if (modelPath.empty())
        return m_worker.logSkipped("empty_model_path");
    // The face SDK opens the model itself, and would wait for ever on a pipe, holding up the stream's operations.
    if (platform::files()->checkRegularFile(modelPath).failed())
        return m_worker.logFailed("model_unreadable");

    const char* failure = "sdk_construction_exception";
    try {
        const std::shared_ptr<FDFTSDK> sdk = createFaceSdk(modelPath);
        if (!sdk)
            return m_worker.logUnknownModel(modelPath);

        // A new SDK follows the first face that it is handed, so the choice has to be made again.
        m_context.trackingTarget.unlock();
        failure = "thread_start_exception";
        m_worker.start(modelPath, [this, sdk, modelPath] { faceTrackingLoop(*sdk, modelPath); });
    } catch (const std::exception& error) {
        m_worker.logFailed(failure, std::string("error=") + error.what());
    } catch (...) {
        m_worker.logFailed("sdk_construction_unknown_exception");
    }
}

void FaceTracker::faceTrackingLoop(FDFTSDK& sdk, const std::string& modelPath)
{
    try {
        m_context.enumerateStandardControls();
        m_worker.loop([&] { return trackNextFrame(sdk, modelPath); });
    } catch (const std::exception& error) {
        m_worker.logFailed("inference_exception", std::string("error=") + error.what());
    } catch (...) {
        m_worker.logFailed("inference_unknown_exception");
    }
}

Step FaceTracker::trackNextFrame(FDFTSDK& sdk, const std::string& modelPath)
{
    if (!m_context.requests.trackingWanted())
        return Step::SwitchedOff;
    const cv::Mat image = m_context.buffers.faceFrames.take().value_or(cv::Mat());
    if (image.empty())
        return Step::NoFrame;

    // Not turned: the offsets have to be along the camera's own axes.
    DetectingResult detected = detectFaces(sdk, image, modelPath);
    if (!detected.success)
        return Step::End;
    std::erase_if(detected.faces, [](const DetectedFace& face) { return !toFaceBounds(face); });

    if (!m_context.trackingTarget.trackingLocked())
        chooseFace(detected.faces);
    FaceTargetRect trackedTarget;
    if (m_context.trackingTarget.trackingLocked())
        trackedTarget = follow(sdk.tracking_func(image, image.cols, image.rows, detected));

    const int rotation = m_context.requests.faceDetectRotation();
    std::vector<FaceTargetRect> trackedFaces = boundsOf(detected.faces);
    for (FaceTargetRect& box : trackedFaces)
        box = rotateFaceBounds(box, rotation, image.size());
    m_report(toRects(trackedFaces), toRect(rotateFaceBounds(trackedTarget, rotation, image.size())));
    return Step::Worked;
}

/// A lone face, or among several the one that the host named. It moves to the front, where the SDK looks for it.
void FaceTracker::chooseFace(std::vector<DetectedFace>& faces)
{
    int index = faces.size() == 1 ? 0 : -1;
    if (faces.size() > 1) {
        index = selectFaceTargetByIoU(boundsOf(faces), m_context.trackingTarget.snapshot());
        logThrottled("face_tracking.selected_index", kLogIntervalMs, LogLevel::Debug,
                     "Face tracking selected index: %d", index);
    }
    if (index < 0)
        return;

    std::rotate(faces.begin(), faces.begin() + index, faces.begin() + index + 1);
    m_context.trackingTarget.update(0, *toFaceBounds(faces.front()));
    m_context.trackingTarget.lock();
}

/// Sends one step, which is no move when the face is missing. Returns the face's box, or zeros.
FaceTargetRect FaceTracker::follow(const TrackingResult& tracked)
{
    const auto box = tracked.success && !tracked.faces.empty() ? toFaceBounds(tracked.faces.front().box) : std::nullopt;
    const int panDivisor = m_context.requests.panDivisor;
    const int tiltDivisor = m_context.requests.tiltDivisor;
    std::int16_t pan = 0;
    std::int16_t tilt = 0;
    if (box) {
        m_context.trackingTarget.update(0, *box);
        pan = panTiltStep(tracked.faces.front().horizontalOffset, panDivisor);
        tilt = panTiltStep(tracked.faces.front().verticalOffset, tiltDivisor);
    }

    const Clock::TimePoint start = steadyClock().now();
    const bool moved = m_context.panTiltRelative(pan, tilt);
    const double costMs = std::chrono::duration<double, std::milli>(steadyClock().now() - start).count();
    if (box) {
        logThrottled("face_tracking.pan_tilt_divisor", kLogIntervalMs, LogLevel::Debug,
                     "Face tracking pan/tilt relative: pan=%d tilt=%d panDivisor=%d tiltDivisor=%d hr=%d cost=%.2fms",
                     pan, tilt, panDivisor, tiltDivisor, moved, costMs);
    } else {
        logThrottled("face_tracking.pan_tilt", kLogIntervalMs, LogLevel::Debug,
                     "Face tracking pan/tilt relative: pan=%d tilt=%d hr=%d cost=%.2fms", pan, tilt, moved, costMs);
    }
    return box.value_or(FaceTargetRect{});
}

} // namespace rerovo_vuz
