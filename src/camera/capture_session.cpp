#include "camera/capture_session.h"

#include "base/console.h"
#include "base/logging.h"
#include "camera/identity.h"

namespace rerovo_vuz {
namespace {

using platform::CaptureStep;

constexpr const char* kNoDevice = "No video capture device found";
constexpr const char* kTargetNotFound = "Target video capture device not found";

/// A camera's entry in a fresh device list: the one that it was made from may be long out of date.
struct DeviceLookup {
    /// An empty list counts as a failure.
    platform::CaptureResult listing;
    std::unique_ptr<platform::CaptureDevice> device;
    int index = 0;
};

DeviceLookup findDevice(const std::string& cameraId)
{
    platform::VideoCapture::DeviceList devices;
    if (const auto listing = platform::videoCapture()->listDevices(devices); listing.failed())
        return {listing};
    if (devices.empty())
        return {{status::kMediaNotFound, CaptureStep::EnumerateDevices}};

    for (int index = 0; auto& device : devices) {
        if (const auto link = device->symbolicLink(); link && cameraIdFromSymbolicLink(*link) == cameraId)
            return {.device = std::move(device), .index = index};
        ++index;
    }
    return {};
}

const char* probeListingMessage(CaptureStep step)
{
    switch (step) {
    case CaptureStep::CreateDeviceQuery:
        return "MFCreateAttributes failed";
    case CaptureStep::SelectVideoDevices:
        return "Set video source type failed";
    default:
        return kNoDevice;
    }
}

const char* startListingMessage(CaptureStep step)
{
    switch (step) {
    case CaptureStep::CreateDeviceQuery:
        return "MFCreateAttributes(device source) failed";
    case CaptureStep::SelectVideoDevices:
        return "Set video capture source type failed";
    default:
        return kNoDevice;
    }
}

const char* readerMessage(CaptureStep step, bool sourceWasPrepared)
{
    switch (step) {
    case CaptureStep::CreateReaderOptions:
        return "MFCreateAttributes(callback) failed";
    case CaptureStep::SetReaderCallback:
        return "Set async callback failed";
    case CaptureStep::EnableHardwareTransforms:
        return "Enable hardware source transforms failed";
    default:
        return sourceWasPrepared ? "Create source reader from prepared media source failed"
                                 : "Create source reader from media source failed";
    }
}

} // namespace

CaptureSession::CaptureSession(std::string cameraId, const SettingsStore& settings, const FaceRequests& faces,
                               FaceAnalysisBuffers& buffers, Hooks hooks)
    : m_cameraId(std::move(cameraId))
    , m_hooks(std::move(hooks))
    , m_retainedEffectInput(buffers.retainedEffectInput)
    , m_router(settings, faces, buffers)
{
}

CameraStartFailureInfo CaptureSession::prepareMediaSource()
{
    m_preparedMediaSource.reset();
    const auto [listing, device, index] = findDevice(m_cameraId);
    if (listing.failed())
        return classifyStartFailure("enumerate_device", listing.status, probeListingMessage(listing.step));

    const Status status = device ? device->activate(m_preparedMediaSource) : status::kMediaNotFound;
    return status.failed() ? classifyStartFailure("enumerate_device", status, kTargetNotFound)
                           : CameraStartFailureInfo();
}

bool CaptureSession::open(RawFrameCallback onFrame, const std::shared_ptr<void>& owner)
{
    // A read failure leaves the device open, and we would find it busy.
    stopReading();
    releaseDevice();
    endCapturing();

    const std::shared_ptr<Host> host(owner, static_cast<Host*>(this));
    m_readCallback = std::make_shared<MFCallback>(std::move(onFrame), host);
    const Status status = createVideoSourceReader();
    if (status.failed()) {
        releaseDevice();
        logFormat(LogLevel::Error, "CreateSourceReaderWithCallback failed: %s", hresultToString(status).c_str());
    }
    return status.succeeded();
}

bool CaptureSession::startReading()
{
    const std::optional<SelectedFormat> selected = negotiate();
    if (!selected)
        return false;
    updateActiveFormat();

    if (const Status status = m_readCallback->startReading(m_sourceReader, sampleLayout(*selected)); status.failed()) {
        logFormat(LogLevel::Error, "ReadSample failed: %s",
                  hresultToString(fail("read_sample", status, "Initial ReadSample failed")).c_str());
        return false;
    }
    // That read may have failed already.
    State idle = State::Idle;
    m_state.compare_exchange_strong(idle, State::Capturing);
    return true;
}

void CaptureSession::stopReading()
{
    if (m_readCallback)
        m_readCallback->stop();
}

void CaptureSession::close()
{
    releaseReader();
    m_preparedMediaSource.reset();
    m_retainedEffectInput.reset();
    // Last, so that nothing the device still hands over finds the callback gone.
    m_readCallback.reset();
}

void CaptureSession::requestFormat(const FormatRequest& request)
{
    m_formats.with([&](Formats& formats) { formats.requested = request; });
}

Status CaptureSession::createVideoSourceReader()
{
    m_mediaSource = std::move(m_preparedMediaSource);
    const bool prepared = m_mediaSource != nullptr;
    if (const Status status = prepared ? status::kOk : activateDevice(); status.failed())
        return status;

    if (const auto result = m_mediaSource->createReader(m_readCallback, m_sourceReader); result.failed())
        return fail("create_source_reader", result.status, readerMessage(result.step, prepared));
    if (prepared) {
        logFormat(LogLevel::Info, "Reused prepared Media Foundation source for start attempt: device=%s",
                  m_cameraId.c_str());
    }
    return status::kOk;
}

Status CaptureSession::activateDevice()
{
    const auto [listing, device, index] = findDevice(m_cameraId);
    if (listing.failed()) {
        if (listing.step == CaptureStep::EnumerateDevices)
            writeConsoleLine("未找到视频捕获设备");
        return fail("enumerate_device", listing.status, startListingMessage(listing.step));
    }
    logFormat(LogLevel::Debug, "Found camera device index: %d", index);
    if (!device)
        return fail("enumerate_device", status::kMediaNotFound, kTargetNotFound);

    if (const auto name = device->friendlyName())
        writeConsoleLine(formatText("使用设备 %d: %s", index, name->c_str()));
    const Status status = device->activate(m_mediaSource);
    return status.failed() ? fail("activate_device", status, "Activate video capture device failed") : status;
}

Status CaptureSession::fail(const char* stage, Status status, const char* message)
{
    m_failure.set(classifyStartFailure(stage, status, message));
    return status;
}

std::optional<SelectedFormat> CaptureSession::negotiate()
{
    NegotiationResult result = configureNativeFormat(m_cameraId, requestedFormat(), *m_mediaSource, *m_sourceReader);
    m_failure.set(std::move(result.failure));
    m_formats.with([&](Formats& formats) {
        if (!result.resolutions.empty())
            formats.offered = std::move(result.resolutions);
        if (result.selected) {
            const NativeFormatCandidate& candidate = result.selected->candidate;
            formats.timing = {candidate.type.rate.numerator, candidate.type.rate.denominator, candidate.roundedFps,
                              result.selected->frameDuration};
        }
    });
    return std::move(result.selected);
}

void CaptureSession::updateActiveFormat()
{
    platform::MediaType type;
    const bool answered = m_sourceReader->currentType(type).succeeded();
    const int fps = roundedFps(type.rate);
    m_formats.with([&](Formats& formats) {
        formats.active = {};
        if (!answered || type.size.width == 0 || type.size.height == 0 || fps == 0)
            return;
        formats.timing = {type.rate.numerator, type.rate.denominator, fps, formats.timing.frameDuration};
        formats.active = {type.size.width, type.size.height, static_cast<std::uint64_t>(fps)};
        formats.requested.resolution = formats.active;
    });
}

MFCallback::Layout CaptureSession::sampleLayout(const SelectedFormat& selected) const
{
    // When the device will not say what it delivers, what it has just agreed to is the best that we know.
    const CameraResolution active = activeFormat();
    const CameraResolution size = active.width != 0 ? active : selected.candidate.resolution();
    MFCallback::Layout layout{static_cast<int>(size.width), static_cast<int>(size.height)};
    if (selected.manualConversion) {
        layout.sourceSubtype = selected.candidate.type.subtype;
        layout.sourceStride = selected.candidate.type.stride;
    }
    return layout;
}

void CaptureSession::releaseReader()
{
    if (m_sourceReader)
        m_sourceReader->flush();
    m_sourceReader.reset();
    m_mediaSource.reset();
}

void CaptureSession::releaseDevice()
{
    releaseReader();
    m_readCallback.reset();
}

void CaptureSession::retainEffectInput(RetainedEffectSlot input)
{
    if (isCapturing())
        m_retainedEffectInput.store(std::move(input));
}

void CaptureSession::wakeEffectWorker()
{
    if (isCapturing())
        m_hooks.effectInputArrived();
}

void CaptureSession::reportAsyncReadFailure(Status status, bool beforeFirstFrame)
{
    m_failure.setIfUnset([&] {
        return classifyStartFailure("read_sample", status,
                                    beforeFirstFrame ? "Async ReadSample failed before first frame"
                                                     : "Async ReadSample failed after streaming started");
    });
    m_state = State::Failed;
    m_hooks.readFailed();
}

} // namespace rerovo_vuz
