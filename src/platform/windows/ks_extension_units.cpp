#include "base/immortal.h"
#include "platform/extension_units.h"
#include "platform/windows/win32.h"

#include <winioctl.h>

#include <ks.h>

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

static_assert(UnitProperty::kGet == (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY));
static_assert(UnitProperty::kSet == (KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY));

/// Owns all the memory that the driver may touch until the request completes.
class OverlappedRequest final : public UnitRequest {
public:
    OverlappedRequest(HANDLE device, std::span<const std::byte> question, Bytes data)
        : m_device(device)
        , m_question(question.begin(), question.end())
        , m_data(std::move(data))
    {
    }

    Status submit()
    {
        m_completed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_completed)
            return lastError();
        m_overlapped.hEvent = m_completed.get();
        m_answeredAtOnce =
            DeviceIoControl(m_device, IOCTL_KS_PROPERTY, m_question.data(), static_cast<DWORD>(m_question.size()),
                            m_data.data(), static_cast<DWORD>(m_data.size()), &m_bytesReturned, &m_overlapped);
        return m_answeredAtOnce || GetLastError() == ERROR_IO_PENDING ? status::kOk : lastError();
    }

    Status wait(std::chrono::milliseconds timeout) override
    {
        if (m_answeredAtOnce)
            return status::kOk;
        const DWORD result = WaitForSingleObject(m_completed.get(), toWaitTime(timeout));
        if (result == WAIT_OBJECT_0)
            return status::kOk;
        return result == WAIT_TIMEOUT ? status::kTimeout : lastError();
    }

    void cancel() override { CancelIoEx(m_device, &m_overlapped); }

    Status result(Bytes& reply) override
    {
        if (!m_answeredAtOnce && !GetOverlappedResult(m_device, &m_overlapped, &m_bytesReturned, FALSE))
            return lastError();
        reply = m_data;
        reply.resize(std::min<std::size_t>(m_bytesReturned, m_data.size()));
        return status::kOk;
    }

private:
    const HANDLE m_device;
    std::vector<std::byte> m_question;
    Bytes m_data;
    Handle m_completed;
    OVERLAPPED m_overlapped{};
    DWORD m_bytesReturned = 0;
    bool m_answeredAtOnce = false;
};

KSPROPERTY nameProperty(const GUID& set, ULONG id, ULONG flags)
{
    KSPROPERTY property{};
    property.Set = set;
    property.Id = id;
    property.Flags = flags;
    return property;
}

class KsFilter final : public UnitDevice {
public:
    explicit KsFilter(Handle device)
        : m_device(std::move(device))
    {
    }

    Status submitTopologyQuery(std::size_t replyCapacity, std::unique_ptr<UnitRequest>& request) override
    {
        const KSPROPERTY nodes = nameProperty(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, KSPROPERTY_TYPE_GET);
        return submit(nodes, Bytes(replyCapacity), request);
    }

    Status submitProperty(const UnitProperty& property, Bytes data, std::unique_ptr<UnitRequest>& request) override
    {
        const KSP_NODE node{nameProperty(toNative(property.set), property.selector, property.flags), property.nodeId};
        return submit(node, std::move(data), request);
    }

private:
    Status submit(const auto& question, Bytes data, std::unique_ptr<UnitRequest>& request)
    {
        request.reset();
        auto submitted = std::make_unique<OverlappedRequest>(m_device.get(), std::as_bytes(std::span(&question, 1)),
                                                             std::move(data));
        const Status result = submitted->submit();
        if (result.succeeded())
            request = std::move(submitted);
        return result;
    }

    const Handle m_device;
};

class KsExtensionUnits final : public ExtensionUnits {
public:
    Status open(const std::string& symbolicLink, std::unique_ptr<UnitDevice>& device) override
    {
        const std::wstring link = utf8ToWide(symbolicLink);
        Handle file =
            adoptFileHandle(CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
        if (!file)
            return lastError();
        device = std::make_unique<KsFilter>(std::move(file));
        return status::kOk;
    }
};

} // namespace

Port<ExtensionUnits>& extensionUnits()
{
    static Immortal<Port<ExtensionUnits>> port(std::make_shared<KsExtensionUnits>());
    return *port;
}

} // namespace rerovo_vuz::platform
