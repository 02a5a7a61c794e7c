#include "base/immortal.h"
#include "platform/linux/folder_listing.h"
#include "platform/linux/v4l2_device.h"

#include <charconv>
#include <fstream>

namespace rerovo_vuz::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNodeDescriptions = "/sys/class/video4linux";
/// The first survives a move to another port, the second a change in the order of plugging in.
constexpr const char* kStableLinkFolders[] = {"/dev/v4l/by-id", "/dev/v4l/by-path"};

std::optional<std::string> readLine(const fs::path& file)
{
    std::string line;
    return std::getline(std::ifstream(file), line) ? std::optional(line) : std::nullopt;
}

std::uint16_t readHexadecimal(const fs::path& file)
{
    const std::string digits = readLine(file).value_or("");
    std::uint16_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

fs::path mostStableLink(const fs::path& node)
{
    for (const char* folder : kStableLinkFolders) {
        for (const fs::path& link : listFolder(folder)) {
            if (std::error_code error; fs::canonical(link, error) == node)
                return link;
        }
    }
    return node;
}

/// A node that we may not open counts, so that the user hears of the permission rather than of a missing camera.
bool mayBeCamera(const fs::path& node)
{
    std::unique_ptr<VideoDevice> device;
    const Status status = v4l2::openDevice(node, device);
    return status.succeeded() || status == status::kAccessDenied || status == status::kBusy;
}

class V4l2CaptureDevice final : public CaptureDevice {
public:
    V4l2CaptureDevice(fs::path description, const fs::path& node)
        : m_description(std::move(description))
        , m_link(mostStableLink(node))
    {
    }

    std::optional<std::string> friendlyName() const override { return readLine(m_description / "name"); }
    std::optional<std::string> symbolicLink() const override { return m_link; }

    std::optional<UsbIds> usbIds() const override
    {
        // The node belongs to an interface, whose parent is the USB device.
        const fs::path usbDevice = m_description / "device" / "..";
        return UsbIds{readHexadecimal(usbDevice / "idVendor"), readHexadecimal(usbDevice / "idProduct")};
    }

    Status activate(std::unique_ptr<MediaSource>& source) override
    {
        std::unique_ptr<VideoDevice> device;
        const Status status = v4l2::openDevice(m_link, device);
        if (status.succeeded())
            source = makeMediaSource(std::move(device));
        return status;
    }

private:
    fs::path m_description;
    std::string m_link;
};

class V4l2Capture final : public VideoCapture {
public:
    CaptureResult acquireRuntime(std::unique_ptr<CaptureRuntime>&) override { return {}; }

    CaptureResult listDevices(DeviceList& devices) override
    {
        std::vector<fs::path> descriptions = listFolder(kNodeDescriptions);
        // video2 before video10.
        std::ranges::stable_sort(descriptions, {}, [](const fs::path& path) { return path.native().size(); });
        for (const fs::path& description : descriptions) {
            const fs::path node = "/dev" / description.filename();
            if (node.native().starts_with("/dev/video") && mayBeCamera(node))
                devices.push_back(std::make_unique<V4l2CaptureDevice>(description, node));
        }
        return {};
    }

    std::vector<std::string> deviceAncestry(const std::string&, std::size_t) override { return {}; }
};

} // namespace

Port<VideoCapture>& videoCapture()
{
    static Immortal<Port<VideoCapture>> port(std::make_shared<V4l2Capture>());
    return *port;
}

} // namespace rerovo_vuz::platform
