#include "platform/windows/device_tree.h"

#include "platform/windows/win32.h"

#include <cfgmgr32.h>

// Makes the next header define its keys.
#include <initguid.h>

#include <devpkey.h>

#include <array>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kFarthestUsbNode = 16;

/// One longer than it is said to be, so that it always ends in a zero.
using DeviceText = std::array<wchar_t, MAX_DEVICE_ID_LEN + 1>;
constexpr ULONG kDeviceTextBytes = MAX_DEVICE_ID_LEN * sizeof(wchar_t);

std::vector<DEVINST> lineageOf(std::wstring instanceId, std::size_t limit)
{
    // The empty id would name the root of the tree.
    DEVINST node = 0;
    bool found =
        !instanceId.empty() && CM_Locate_DevNodeW(&node, instanceId.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS;
    std::vector<DEVINST> nodes;
    for (; found && nodes.size() < limit; found = CM_Get_Parent(&node, node, 0) == CR_SUCCESS)
        nodes.push_back(node);
    return nodes;
}

bool readProperty(DEVINST node, const DEVPROPKEY& key, DEVPROPTYPE wanted, void* value, ULONG size)
{
    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    return CM_Get_DevNode_PropertyW(node, &key, &type, static_cast<BYTE*>(value), &size, 0) == CR_SUCCESS
        && type == wanted;
}

/// Empty when it cannot be read.
std::wstring instanceIdOfInterface(const std::wstring& path)
{
    // MinGW's headers lack it.
    static const auto read =
        systemFunction<CONFIGRET WINAPI(const wchar_t*, const DEVPROPKEY*, DEVPROPTYPE*, BYTE*, ULONG*, ULONG)>(
            L"cfgmgr32.dll", "CM_Get_Device_Interface_PropertyW");

    DeviceText id{};
    DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
    ULONG size = kDeviceTextBytes;
    const bool found =
        read
        && read(path.c_str(), &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<BYTE*>(id.data()), &size, 0)
               == CR_SUCCESS;
    return found && type == DEVPROP_TYPE_STRING ? id.data() : L"";
}

} // namespace

std::vector<std::string> ancestorIds(const std::string& instanceId, std::size_t limit)
{
    std::vector<std::string> ids;
    for (const DEVINST node : lineageOf(utf8ToWide(instanceId), limit)) {
        DeviceText id{};
        if (CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        ids.push_back(wideCharsToUtf8(id.data()));
    }
    return ids;
}

std::string usbContainerIdForInterface(const std::string& path)
{
    const std::vector<DEVINST> nodes = lineageOf(instanceIdOfInterface(utf8ToWide(path)), kFarthestUsbNode);
    Guid container;
    if (nodes.empty()
        || !readProperty(nodes.front(), DEVPKEY_Device_ContainerId, DEVPROP_TYPE_GUID, &container, sizeof container)
        || container == Guid())
        return {};

    for (const DEVINST node : nodes) {
        DeviceText bus{};
        if (!readProperty(node, DEVPKEY_Device_EnumeratorName, DEVPROP_TYPE_STRING, bus.data(), kDeviceTextBytes))
            break;
        if (CompareStringOrdinal(bus.data(), -1, L"USB", -1, TRUE) == CSTR_EQUAL)
            return guidToString(container);
    }
    return {};
}

} // namespace rerovo_vuz::platform
