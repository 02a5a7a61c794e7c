#pragma once

#include <string>
#include <vector>

// Questions for the Configuration Manager, which keeps the system's tree of devices.

namespace rerovo_vuz::platform {

/// The path of a device interface without its class, in which Media Foundation and DirectShow differ for one camera.
inline std::string withoutInterfaceClass(const std::string& path)
{
    return path.substr(0, path.find("#{"));
}

/// The ids of a node and its ancestors, nearest first.
std::vector<std::string> ancestorIds(const std::string& instanceId, std::size_t limit);

/// Empty unless the interface belongs to a USB device that has a container id.
std::string usbContainerIdForInterface(const std::string& path);

} // namespace rerovo_vuz::platform
