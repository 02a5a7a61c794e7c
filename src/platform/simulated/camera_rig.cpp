/*
 * Stands in for the system's camera interfaces with one object, so that listing, notifications,
 * camera users and controls agree about the same simulated cameras. install() puts the rig behind
 * five ports, and add() creates cameras that share its hot-plug object. The queries then answer
 * from the lists set here, passing over cameras that are not plugged in. Several of them ask a
 * fault object first, and a failure it returns takes the place of the answer.
 */
#include "platform/simulated/camera_rig.h"

#include <QCoreApplication>

#include <stdexcept>

namespace rerovo_vuz::simulation {
namespace {

using namespace platform;

class ListedCamera final : public CaptureDevice {
public:
    explicit ListedCamera(std::shared_ptr<SimulatedCamera> camera)
        : m_camera(std::move(camera))
    {
    }

    std::optional<std::string> friendlyName() const override
    {
        return unlessFaulty(CaptureOperation::ReadName, m_camera->model().name);
    }

    std::optional<std::string> symbolicLink() const override
    {
        return unlessFaulty(CaptureOperation::ReadLink, m_camera->symbolicLink());
    }

    Status activate(std::unique_ptr<MediaSource>& source) override { return m_camera->open(source); }

private:
    std::optional<std::string> unlessFaulty(CaptureOperation operation, const std::string& text) const
    {
        // Each attribute has its own operation, so a camera can lose its name and still give its
        // link. A failure shows as an absent value.
        return m_camera->faults().enter(operation).failed() ? std::nullopt : std::optional(text);
    }

    std::shared_ptr<SimulatedCamera> m_camera;
};

} // namespace

std::shared_ptr<CameraRig> CameraRig::install()
{
    // The ports share ownership, so the rig lives on when the caller drops its pointer, until they
    // are replaced again.
    auto rig = std::make_shared<CameraRig>();
    videoCapture().replace(rig);
    deviceNotifications().replace(rig);
    cameraUsers().replace(rig);
    extensionUnits().replace(rig);
    cameraControls().replace(rig);
    return rig;
}

std::shared_ptr<SimulatedCamera> CameraRig::add(CameraModel model, const cv::Mat& picture)
{
    auto camera = std::make_shared<SimulatedCamera>(std::move(model), m_hotPlug);
    camera->show(picture);
    // Listed before it is plugged in; until then listDevices() and find() skip it.
    m_cameras.with([&](auto& cameras) { cameras.push_back(camera); });
    camera->plug();
    return camera;
}

void CameraRig::setListingException(const std::string& message)
{
    // An empty message turns the exception off.
    m_listingException.set(message);
}

void CameraRig::setCameraUsers(std::vector<ProcessSnapshotEntry> processes)
{
    m_cameraUsers.set(std::move(processes));
}

void CameraRig::setOtherProcesses(std::vector<ProcessSnapshotEntry> processes)
{
    m_otherProcesses.set(std::move(processes));
}

CaptureResult CameraRig::acquireRuntime(std::unique_ptr<CaptureRuntime>&)
{
    // The runtime parameter is left untouched, on success as well.
    return m_faults.enter(CaptureOperation::AcquireRuntime, CaptureStep::StartRuntime);
}

CaptureResult CameraRig::listDevices(DeviceList& devices)
{
    // An injected failure is returned before the exception gets its turn.
    if (const auto injected = m_faults.enter(CaptureOperation::ListDevices, CaptureStep::EnumerateDevices);
        injected.failed())
        return injected;
    if (const std::string message = m_listingException.get(); !message.empty())
        throw std::runtime_error(message);

    for (const auto& camera : m_cameras.get()) {
        if (camera->isPluggedIn())
            devices.push_back(std::make_unique<ListedCamera>(camera));
    }
    return {};
}

std::vector<std::string> CameraRig::deviceAncestry(const std::string& instanceId, std::size_t limit)
{
    // Each camera is one interface of a composite device, whose serial number is the end of the camera's id.
    const std::string model = instanceId.substr(0, instanceId.find("&mi_"));
    // For "cam&mi_00#5&7" the model is "cam" and the serial number "7", so the parent becomes
    // "cam\SIM7".
    std::vector<std::string> ids{instanceId, model + "\\SIM" + instanceId.substr(instanceId.rfind('&') + 1)};
    // A limit of 1 leaves the camera's own id and 0 leaves nothing. Without the min(), a larger
    // limit would pad the list with empty strings.
    ids.resize(std::min(ids.size(), limit));
    return ids;
}

Status CameraRig::subscribe(Callback callback, std::unique_ptr<Subscription>& subscription)
{
    const Status status = m_faults.enter(CaptureOperation::Subscribe).status;
    // After a failure `subscription` stays as it was.
    if (status.succeeded())
        subscription = m_hotPlug->subscribe(std::move(callback));
    return status;
}

std::vector<WebcamConsentEntry> CameraRig::applicationsInUse()
{
    std::vector<WebcamConsentEntry> applications;
    for (const ProcessSnapshotEntry& process : m_cameraUsers.get()) {
        // A packaged application is known by its family name, and one without a package by the
        // path of its executable.
        if (process.packageFamilyName.empty())
            applications.push_back({WebcamConsentEntry::Kind::Executable, process.imagePath});
        else
            applications.push_back({WebcamConsentEntry::Kind::Package, process.packageFamilyName});
    }
    return applications;
}

std::vector<ProcessSnapshotEntry> CameraRig::snapshotProcesses()
{
    // Camera users are running processes too, so they belong in the snapshot. They come first, and
    // a process set in both lists appears twice.
    std::vector<ProcessSnapshotEntry> processes = m_cameraUsers.get();
    std::ranges::copy(m_otherProcesses.get(), std::back_inserter(processes));
    return processes;
}

std::uint32_t CameraRig::ownProcessId()
{
    return static_cast<std::uint32_t>(QCoreApplication::applicationPid());
}

Status CameraRig::open(const std::string& symbolicLink, std::unique_ptr<UnitDevice>& device)
{
    const auto camera = find(symbolicLink);
    // An unknown link and an unplugged camera give the same status, since find() returns null for
    // both.
    return camera ? camera->control().openUnits(device) : status::kFileNotFound;
}

Status CameraRig::findDevice(const std::string& cameraId, std::unique_ptr<ControlDevice>& device)
{
    const auto camera = find(cameraId);
    if (!camera)
        return status::kDeviceNotConnected;
    device = camera->control().controlDevice();
    return status::kOk;
}

std::shared_ptr<SimulatedCamera> CameraRig::find(const std::string& name) const
{
    for (const auto& camera : m_cameras.get()) {
        // Both names are accepted, because open() looks up by symbolic link and findDevice() by
        // id.
        if (camera->isPluggedIn() && (name == camera->id() || name == camera->symbolicLink()))
            return camera;
    }
    return nullptr;
}

} // namespace rerovo_vuz::simulation
