/*
 * Derives ids from a camera's friendly name and symbolic link by working on the text. Only
 * usbInstanceKeyFromSymbolicLink() asks the platform: it turns the link into an instance id, looks
 * through the device's ancestry for a whole USB device, and falls back to a field of the link
 * itself.
 */
#include "camera/identity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <charconv>

namespace rerovo_vuz {
namespace {

constexpr QLatin1StringView kVirtualCameraName("tessik Virtual Camera");
constexpr std::size_t kUsbIdDigits = 4;
constexpr std::size_t kDeepestUsbAncestor = 8;

// The marker must match in case, so callers pass lower-case text. Four hex digits cannot overflow
// 16 bits; a missing marker or no digits leaves 0.
std::uint16_t hexadecimalAfter(std::string_view text, std::string_view marker)
{
    std::uint16_t value = 0;
    if (const auto start = text.find(marker); start != std::string_view::npos) {
        const std::string_view digits = text.substr(start + marker.size(), kUsbIdDigits);
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    }
    return value;
}

// The example link in the header becomes usb\vid_046d&pid_0825&mi_00\7&1a2b3c4d&0&0000.
std::string symbolicLinkToInstanceId(std::string_view link)
{
    std::string id = cameraIdFromSymbolicLink(link);
    for (const std::string_view prefix : {R"(\\?\)", R"(\\??\)"}) {
        if (id.starts_with(prefix)) {
            id.erase(0, prefix.size());
            break;
        }
    }
    std::ranges::replace(id, '#', '\\');
    return id;
}

/// Empty unless the id is that of a whole USB device, rather than of one of its interfaces.
std::string usbInstanceKeyFromDeviceId(const std::string& deviceId)
{
    // Upper case serves the comparison only; the key keeps the case of the device id.
    const QByteArray upper = QByteArray::fromStdString(deviceId).toUpper();
    if (!upper.startsWith(R"(USB\VID_)") || upper.contains("&MI_"))
        return {};
    return deviceId.substr(deviceId.rfind('\\') + 1);
}

std::string instanceSegmentFromSymbolicLink(std::string_view link)
{
    // A full link splits into four fields, of which the third is the instance, such as
    // 7&1a2b3c4d&0&0000. A plain path has no such fields and gives an empty string.
    const QList<QByteArray> fields = QByteArrayView(link).toByteArray().split('#');
    return fields.size() > 3 ? fields[2].toStdString() : std::string();
}

} // namespace

bool isOwnVirtualCamera(const std::string& friendlyName)
{
    const QString name = QString::fromStdString(friendlyName).trimmed();
    // The name must end there or go on with a separator: "tessik Virtual Camera 2" is ours,
    // "tessik Virtual Cameras" is not. The size test must come first, since it guards the index.
    return name.startsWith(kVirtualCameraName, Qt::CaseInsensitive)
        && (name.size() == kVirtualCameraName.size() || !name[kVirtualCameraName.size()].isLetterOrNumber());
}

std::string cameraIdFromSymbolicLink(std::string_view link)
{
    // Without "#{" find() returns npos, and substr() then keeps the whole link.
    return std::string(link.substr(0, link.find("#{")));
}

platform::UsbIds parseVidPidFromSymbolicLink(std::string_view link)
{
    const std::string lower = QByteArrayView(link).toByteArray().toLower().toStdString();
    return {hexadecimalAfter(lower, "vid_"), hexadecimalAfter(lower, "pid_")};
}

std::string usbInstanceKeyFromSymbolicLink(std::string_view link, platform::VideoCapture& capture)
{
    const std::string instanceId = symbolicLinkToInstanceId(link);
    if (instanceId.empty())
        return {};
    for (const std::string& deviceId : capture.deviceAncestry(instanceId, kDeepestUsbAncestor)) {
        if (std::string key = usbInstanceKeyFromDeviceId(deviceId); !key.empty())
            return key;
    }
    return instanceSegmentFromSymbolicLink(link);
}

} // namespace rerovo_vuz
