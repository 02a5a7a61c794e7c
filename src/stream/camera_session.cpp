#include "stream/camera_session.h"

#include "base/logging.h"

#include <algorithm>

namespace rerovo_vuz {
namespace {

using Cameras = std::vector<std::shared_ptr<Camera>>;

std::shared_ptr<Camera> findCamera(const Cameras& cameras, const std::string& id)
{
    const auto found = std::ranges::find(cameras, id, &Camera::id);
    return found != cameras.end() ? *found : nullptr;
}

CameraStartFailureInfo notEnumerated()
{
    return makeTemporarilyUnavailableStartFailure("mf_device_not_enumerated", "enumerate_device",
                                                  "Target camera is temporarily unavailable to Media Foundation");
}

} // namespace

CameraSession::CameraSession(StreamContext stream, StartFailureRecord& failures, FrameDelivery& delivery,
                             Signals emitters)
    : m_stream(stream)
    , m_failures(failures)
    , m_delivery(delivery)
    , m_signals(std::move(emitters))
{
}

bool CameraSession::startStreamLocked()
{
    if (m_stream.generation.isRunning()) {
        logMessage(LogLevel::Info, "Video stream is already running; skip duplicate start");
        return true;
    }

    m_failures.clearStartFailure();
    m_delivery.clearFrame();
    try {
        return bindCamera() && startCamera(*m_stream.camera.bound());
    } catch (const std::exception& error) {
        releaseCamera();
        m_failures.setStartFailure(makeInternalStartFailure("start_exception", "start_stream", error.what()));
        logFormat(LogLevel::Error, "Video stream start failed: %s", error.what());
        return false;
    }
}

bool CameraSession::bindCamera()
{
    const std::string id = m_stream.camera.utf8Id();
    const Cameras cameras = enumerateVideoDevices();
    m_stream.camera.bind(findCamera(cameras, id));
    const bool found = m_stream.camera.bound() != nullptr;
    notify(&SessionListener::devicesEnumerated, found, static_cast<int>(cameras.size()));

    if (!found) {
        logFormat(LogLevel::Warning, "Video stream start failed: camera id not found (%s)", id.c_str());
        m_failures.setStartFailure(notEnumerated());
    }
    return found;
}

bool CameraSession::startCamera(Camera& camera)
{
    const std::string id = camera.id();
    for (SessionListener* listener : m_replayOrder)
        listener->configureCamera(camera);

    const quint64 generation = m_stream.generation.open();
    logFormat(LogLevel::Info, "Video stream callbacks started: camera_id=%s generation=%llu", id.c_str(), generation);
    notify(&SessionListener::generationOpened, camera, generation);

    const auto onFrame = [this, gate = m_frameGate, generation](const unsigned char* data, quint64 width,
                                                                quint64 height) {
        gate->pass([&] { onRawFrame(data, width, height, generation); });
    };
    if (camera.start(onFrame) && camera.isCapturing()) {
        m_stream.generation.markRunning();
        notify(&SessionListener::sessionStarted, generation);
        return true;
    }

    CameraStartFailureInfo failure = camera.lastStartFailure();
    if (!failure.isFailure())
        failure =
            makeInternalStartFailure("native_start_failed", "start_stream", "Native camera capture failed to start");
    releaseCamera();
    m_failures.setStartFailure(std::move(failure));
    logFormat(LogLevel::Warning, "Video stream start failed after native start: camera id %s", id.c_str());
    return false;
}

bool CameraSession::stopStreamLocked()
{
    if (!m_stream.camera.bound())
        return false;

    const bool wasRunning = m_stream.generation.isRunning();
    releaseCamera();
    notify(&SessionListener::sessionStopped);
    logMessage(LogLevel::Info, "Video stream stopped");
    return wasRunning;
}

void CameraSession::releaseCamera()
{
    const bool wasRunning = m_stream.generation.isRunning();
    const quint64 generation = m_stream.generation.close();
    logFormat(LogLevel::Info, "Video stream callbacks stopped: camera_id=%s generation=%llu",
              m_stream.camera.utf8Id().c_str(), generation);
    notify(&SessionListener::callbacksStopped);

    if (const std::shared_ptr<Camera> camera = m_stream.camera.bound()) {
        notify(&SessionListener::generationClosed, *camera, wasRunning);
        // Stop before disconnecting: the end of a recording is announced from within the stop.
        camera->stop();
        camera->disconnect(m_stream.owner.context());
        m_stream.camera.bind(nullptr);
    }
    m_delivery.clearFrame();
}

bool CameraSession::isRunningLocked() const
{
    const std::shared_ptr<Camera>& camera = m_stream.camera.bound();
    return m_stream.generation.isRunning() && camera && camera->isCapturing();
}

void CameraSession::changeCamera(const std::string& cameraId)
{
    m_stream.camera.setId(cameraId);
    notify(&SessionListener::cameraChanged);
}

CameraStartFailureInfo CameraSession::probeStartAvailabilityLocked() const
{
    if (isRunningLocked())
        return {};

    const std::string id = m_stream.camera.utf8Id();
    if (id.empty())
        return makeInternalStartFailure("camera_id_empty", "enumerate_device", "Camera id is empty");

    try {
        const std::shared_ptr<Camera> camera = findCamera(enumerateVideoDevices(), id);
        return camera ? camera->prepareMediaSource() : notEnumerated();
    } catch (const std::exception& error) {
        return makeTemporarilyUnavailableStartFailure("probe_exception", "probe_start_availability", error.what());
    }
}

void CameraSession::onRawFrame(const unsigned char* data, quint64 width, quint64 height, quint64 generation)
{
    if (!m_stream.generation.acceptsCallback(generation))
        return;
    if (m_stream.generation.claimFirstFrame(generation))
        onFirstFrame(generation);
    m_delivery.onFrameReceived(data, width, height, generation);
}

void CameraSession::onFirstFrame(quint64 generation)
{
    m_failures.clearBusyBlock();
    m_signals.firstFrameReceived();
    m_stream.queue.post([this, generation] {
        // A slot may stop the stream between one listener and the next.
        const std::shared_ptr<Camera> camera = m_stream.camera.bound();
        for (SessionListener* listener : m_listeners) {
            if (m_stream.generation.acceptsCallback(generation))
                listener->firstFrameArrived(*camera, generation);
        }
    });
}

} // namespace rerovo_vuz
