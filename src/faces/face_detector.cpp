#include "faces/face_detector.h"

#include "faces/face_geometry.h"
#include "frames/conversion.h"
#include "platform/files.h"

#include <future>

namespace rerovo_vuz {

using Step = FaceWorker::Step;

FaceDetector::FaceDetector(FaceWorkerContext context, Reports reports)
    : m_context(std::move(context))
    , m_reports(std::move(reports))
    , m_worker("face_detect", m_context.cameraId)
{
}

void FaceDetector::setFaceDetect(const FaceWorkerRequest& request)
{
    const std::string& model = request.modelPath;
    m_context.requests.detection.set(request);
    m_worker.logFaceWorker("requested", model, "setFaceDetect");

    if (!request.enabled) {
        disable(model);
    } else if (!m_context.isCapturing()) {
        m_worker.logFaceWorker("skipped", model, "capture_not_running");
        m_reports.lifecycleChanged({request.requestId, "waiting_for_stream", "", "capture_not_running"});
    } else {
        const bool wasRunning = m_worker.isRunning();
        startFaceDetectWorker(model);
        if (!wasRunning && m_worker.isRunning())
            m_worker.logFaceWorker("started", model, "setFaceDetect:enable");
    }
}

void FaceDetector::startIfWanted()
{
    if (const FaceWorkerRequest request = m_context.requests.detection.get(); request.enabled && !m_worker.isRunning())
        startFaceDetectWorker(request.modelPath);
}

void FaceDetector::disable(const std::string& modelPath)
{
    m_worker.switchOff(modelPath, "setFaceDetect:disable");
    m_firstAnalysisReady = false;
    m_context.trackingTarget.clear();
    report("disabled", "disabled_by_request");
    m_reports.facesCleared();
}

void FaceDetector::startFaceDetectWorker(const std::string& modelPath)
{
    switch (m_worker.prepareFor(modelPath)) {
    case FaceWorker::Readiness::AlreadyRunning:
        return m_firstAnalysisReady ? report("ready", "detector_reused_ready")
                                    : report("running", "detector_reused_running");
    case FaceWorker::Readiness::Blocked:
        return;
    case FaceWorker::Readiness::Clear:
        break;
    }

    m_timings.set({});
    m_firstAnalysisReady = false;
    m_faceDetectStartedAt = steadyClock().now();
    if (!validateModel(modelPath))
        return;
    if (const std::shared_ptr<FDFTSDK> sdk = constructSdk(modelPath))
        startThread(sdk, modelPath);
}

bool FaceDetector::validateModel(const std::string& modelPath)
{
    if (modelPath.empty()) {
        m_worker.logSkipped("empty_model_path");
        reportFailure("model_validation", "empty_model_path");
        return false;
    }

    report("initializing", "model_validation");
    const Clock::TimePoint start = steadyClock().now();
    // Opened without waiting, so that a pipe is refused rather than holding up the stream's operations.
    const bool readable = platform::files()->checkRegularFile(modelPath).succeeded();
    measure(&FaceDetectTimings::modelValidationMs, start);
    if (!readable) {
        m_worker.logFailed("model_unreadable");
        reportFailure("model_validation", "model_unreadable");
    }
    return readable;
}

std::shared_ptr<FDFTSDK> FaceDetector::constructSdk(const std::string& modelPath)
{
    const Clock::TimePoint start = steadyClock().now();
    std::shared_ptr<FDFTSDK> sdk;
    const char* reason = "unsupported_or_invalid_model";
    try {
        sdk = createFaceSdk(modelPath);
        if (!sdk)
            m_worker.logUnknownModel(modelPath);
    } catch (const std::exception& error) {
        reason = "sdk_construction_exception";
        m_worker.logFailed(reason, std::string("error=") + error.what());
    } catch (...) {
        reason = "sdk_construction_unknown_exception";
    }

    measure(&FaceDetectTimings::sdkInitializationMs, start);
    if (!sdk)
        reportFailure("sdk_construction", reason);
    return sdk;
}

void FaceDetector::startThread(const std::shared_ptr<FDFTSDK>& sdk, const std::string& modelPath)
{
    const Clock::TimePoint start = steadyClock().now();
    try {
        // The worker's first report has to hold the time that its start took.
        std::promise<void> startGate;
        m_worker.start(modelPath, [this, sdk, modelPath, gate = startGate.get_future().share()] {
            gate.wait();
            runFaceDetectWorker(*sdk, modelPath);
        });
        measure(&FaceDetectTimings::threadStartMs, start);
        startGate.set_value();
    } catch (const std::exception& error) {
        measure(&FaceDetectTimings::threadStartMs, start);
        m_worker.logFailed("thread_start_exception", std::string("error=") + error.what());
        reportFailure("thread_start", "thread_start_exception");
    }
}

void FaceDetector::runFaceDetectWorker(FDFTSDK& sdk, const std::string& modelPath)
{
    report("running", "worker_started");
    try {
        m_context.enumerateStandardControls();
        m_worker.loop([&] { return analyseNextFrame(sdk, modelPath); });
    } catch (const std::exception& error) {
        m_worker.logFailed("inference_exception", std::string("error=") + error.what());
        reportFailure("inference", "inference_exception");
    } catch (...) {
        reportFailure("inference", "inference_unknown_exception");
    }
}

Step FaceDetector::analyseNextFrame(FDFTSDK& sdk, const std::string& modelPath)
{
    const FaceRequests& requests = m_context.requests;
    if (!requests.detectionWanted())
        return Step::SwitchedOff;

    const bool faceSelection = requests.lightLinkageFaceSelectionEnabled;
    const bool lightLinkage = faceSelection || requests.lightLinkageFaceTargetModeEnabled;
    const std::optional<AnalysisFrame> frame = takeFrame(lightLinkage);
    if (!frame)
        return Step::NoFrame;

    const DetectingResult detected = detectFaces(sdk, frame->image, modelPath);
    if (!detected.success) {
        reportFailure("inference", "detection_failed");
        return Step::End;
    }
    if (!m_firstAnalysisReady.exchange(true)) {
        measure(&FaceDetectTimings::firstAnalysisMs, m_faceDetectStartedAt);
        report("ready", "first_analysis_ready");
    }

    m_reports.facesFound(lightLinkage
                             ? selectLightLinkageFace(*frame, detected, m_context.lightLinkageTarget, faceSelection)
                             : selectFace(*frame, detected, m_context.trackingTarget));
    return Step::Worked;
}

std::optional<AnalysisFrame> FaceDetector::takeFrame(bool lightLinkage) const
{
    FaceAnalysisBuffers& buffers = m_context.buffers;
    const LightLinkageAnalysisSlot slot =
        lightLinkage ? buffers.lightLinkageAnalysisFrames.take().value_or(LightLinkageAnalysisSlot{})
                     : LightLinkageAnalysisSlot{buffers.faceFrames.take().value_or(cv::Mat())};
    if (slot.image.empty())
        return std::nullopt;

    const cv::Size rawSize(slot.sourceWidth, slot.sourceHeight);
    const int rotation = m_context.requests.faceDetectRotation();
    return AnalysisFrame{rotateMat(slot.image, rotation), rotation, slot.image.size(),
                         rawSize.empty() ? slot.image.size() : rawSize};
}

void FaceDetector::measure(qint64 FaceDetectTimings::* phase, Clock::TimePoint since)
{
    m_timings.with([&](FaceDetectTimings& timings) { timings.*phase = toMilliseconds(steadyClock().now() - since); });
}

void FaceDetector::report(const char* state, const char* reason) const
{
    // The current request's id, not the one it was started for: a worker that is reused answers to the new request.
    m_reports.lifecycleChanged({m_context.requests.detection.get().requestId, state, "", reason, m_timings.get()});
}

void FaceDetector::reportFailure(const char* stage, const char* reason)
{
    // Before the report: a host that enables detection again at once must not be told that this worker is reused.
    m_worker.markEnded();
    m_firstAnalysisReady = false;
    m_reports.lifecycleChanged(
        {m_context.requests.detection.get().requestId, "failed", stage, reason, m_timings.get()});
}

} // namespace rerovo_vuz
