#include "base/immortal.h"
#include "platform/linux/blocking_request.h"
#include "platform/linux/posix.h"
#include "platform/linux/usb_descriptors.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace rerovo_vuz::platform {
namespace {

/// None for a camera that is not on USB.
std::vector<UsbExtensionUnit> extensionUnitsOf(int node)
{
    struct stat about{};
    if (fstat(node, &about) != 0)
        return {};

    const std::filesystem::path interface =
        formatText("/sys/dev/char/%u:%u/device", major(about.st_rdev), minor(about.st_rdev));
    int interfaceNumber = -1;
    std::ifstream(interface / "bInterfaceNumber") >> std::hex >> interfaceNumber;
    std::ifstream file(interface / ".." / "descriptors", std::ios::binary);
    return findExtensionUnits(Bytes(std::istreambuf_iterator<char>(file), {}), interfaceNumber);
}

class UvcDevice final : public UnitDevice {
public:
    explicit UvcDevice(FileDescriptor node)
        : m_node(std::move(node))
        , m_units(extensionUnitsOf(m_node.get()))
    {
    }

    Status submitTopologyQuery(std::size_t, std::unique_ptr<UnitRequest>& request) override
    {
        const std::vector<Guid> nodes(m_units.size(), kDeviceSpecificNode);
        return submitBlocking(encodeTopology(nodes), [](Bytes&) { return status::kOk; }, request);
    }

    Status submitProperty(const UnitProperty& property, Bytes data, std::unique_ptr<UnitRequest>& request) override
    {
        // The driver takes a unit's number on trust. Another vendor's unit must never get our bytes.
        const auto unit = std::ranges::find(m_units, guidBytes(property.set), &UsbExtensionUnit::guid);
        if (unit == m_units.end())
            return status::kElementNotFound;

        const auto transfer = [node = m_node.get(), unitId = unit->id, property](Bytes& bytes) {
            uvc_xu_control_query query{
                .unit = unitId,
                .selector = static_cast<std::uint8_t>(property.selector),
                .query = static_cast<std::uint8_t>(property.isSet() ? UVC_SET_CUR : UVC_GET_CUR),
                .size = static_cast<std::uint16_t>(bytes.size()),
                .data = bytes.data(),
            };
            return ioctl(node, UVCIOC_CTRL_QUERY, &query) == 0 ? status::kOk : statusFromErrno(errno);
        };
        return submitBlocking(std::move(data), transfer, request);
    }

private:
    FileDescriptor m_node;
    std::vector<UsbExtensionUnit> m_units;
};

class UvcExtensionUnits final : public ExtensionUnits {
public:
    Status open(const std::string& symbolicLink, std::unique_ptr<UnitDevice>& device) override
    {
        FileDescriptor node(::open(symbolicLink.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!node)
            return statusFromErrno(errno);
        device = std::make_unique<UvcDevice>(std::move(node));
        return status::kOk;
    }
};

} // namespace

Port<ExtensionUnits>& extensionUnits()
{
    static Immortal<Port<ExtensionUnits>> port(std::make_shared<UvcExtensionUnits>());
    return *port;
}

} // namespace rerovo_vuz::platform
