#include "base/logging.h"
#include "camera/camera.h"
#include "camera/identity.h"

namespace rerovo_vuz {
namespace {

std::shared_ptr<Camera> makeCamera(const platform::CaptureDevice& device, std::string name,
                                   platform::VideoCapture& capture)
{
    const std::string link = device.symbolicLink().value_or("");
    const platform::UsbIds ids = device.usbIds().value_or(parseVidPidFromSymbolicLink(link));
    return std::make_shared<Camera>(std::move(name), cameraIdFromSymbolicLink(link), link, ids.vendor, ids.product,
                                    usbInstanceKeyFromSymbolicLink(link, capture));
}

} // namespace

std::vector<std::shared_ptr<Camera>> enumerateVideoDevices()
{
    const auto capture = platform::videoCapture().get();
    std::unique_ptr<platform::CaptureRuntime> runtime;
    if (const auto result = capture->acquireRuntime(runtime); result.failed()) {
        logFormat(LogLevel::Error, "%s failed: %s",
                  result.step == platform::CaptureStep::KeepApartmentAlive ? "CoIncrementMTAUsage" : "MFStartup",
                  hresultToString(result.status).c_str());
        return {};
    }

    platform::VideoCapture::DeviceList devices;
    if (capture->listDevices(devices).failed())
        return {};

    std::vector<std::shared_ptr<Camera>> cameras;
    for (const auto& device : devices) {
        const std::optional<std::string> name = device->friendlyName();
        if (name && isOwnVirtualCamera(*name)) {
            logMessage(LogLevel::Info, "Skip tessik Media Foundation virtual camera during enumeration layer=native "
                                       "rule=friendly_name_prefix");
        } else if (name) {
            cameras.push_back(makeCamera(*device, *name, *capture));
        }
    }
    return cameras;
}

} // namespace rerovo_vuz
