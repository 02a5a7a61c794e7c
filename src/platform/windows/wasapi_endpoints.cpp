#include "base/immortal.h"
#include "platform/video_capture.h"
#include "platform/windows/device_tree.h"
#include "platform/windows/media_foundation.h"
#include "platform/windows/wasapi_client.h"

// Makes the next header define its keys.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>

namespace rerovo_vuz::platform {
namespace {

/// Of type VT_EMPTY when it cannot be read.
class Property {
public:
    Property(IPropertyStore& store, const PROPERTYKEY& key) { store.GetValue(key, &m_value); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property() { PropVariantClear(&m_value); }

    const PROPVARIANT* operator->() const { return &m_value; }

private:
    PROPVARIANT m_value{};
};

class WasapiEndpoint final : public AudioEndpoint {
public:
    WasapiEndpoint(ComPtr<IMMDevice> device, std::stop_token stop)
        : m_device(std::move(device))
        , m_stop(std::move(stop))
    {
    }

    /// Fills in the info as far as it gets. Only the id and the state can fail it.
    HRESULT examine()
    {
        std::wstring id;
        if (const HRESULT hr = readEndpointId(*m_device.Get(), id); FAILED(hr))
            return hr;
        m_info.id = wideToUtf8Strict(id);
        if (m_info.id.empty())
            return E_FAIL;
        readProperties();

        DWORD state = 0;
        const HRESULT hr = m_device->GetState(&state);
        m_info.active = SUCCEEDED(hr) && state == DEVICE_STATE_ACTIVE;
        return hr;
    }

    const AudioEndpointInfo& info() const override { return m_info; }

    Status activate(std::unique_ptr<AudioClient>& client) override
    {
        return activateWasapiClient(*m_device.Get(), m_stop, client);
    }

private:
    void readProperties()
    {
        ComPtr<IPropertyStore> store;
        if (FAILED(m_device->OpenPropertyStore(STGM_READ, &store)))
            return;
        if (const Property name(*store.Get(), PKEY_Device_FriendlyName); name->vt == VT_LPWSTR && name->pwszVal)
            m_info.displayName = wideCharsToUtf8(name->pwszVal);
        const Property container(*store.Get(), PKEY_Device_ContainerId);
        if (container->vt == VT_CLSID && container->puuid && *container->puuid != GUID{})
            m_info.containerId = guidToString(fromNative(*container->puuid));
    }

    const ComPtr<IMMDevice> m_device;
    const std::stop_token m_stop;
    AudioEndpointInfo m_info;
};

class WasapiEndpoints final : public AudioEndpoints {
public:
    Status list(List& endpoints) override
    {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDeviceCollection> devices;
        UINT count = 0;
        HRESULT hr = createEndpointEnumerator(enumerator);
        if (SUCCEEDED(hr))
            hr = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATEMASK_ALL, &devices);
        if (SUCCEEDED(hr))
            hr = devices->GetCount(&count);

        endpoints.clear();
        for (UINT index = 0; SUCCEEDED(hr) && index < count; ++index) {
            ComPtr<IMMDevice> device;
            if (FAILED(devices->Item(index, &device)))
                continue;
            auto endpoint = std::make_unique<WasapiEndpoint>(std::move(device), std::stop_token());
            endpoint->examine();
            if (!endpoint->info().id.empty())
                endpoints.push_back(std::move(endpoint));
        }
        return toStatus(hr);
    }

    Status find(const std::string& id, std::stop_token stop, std::unique_ptr<AudioEndpoint>& endpoint) override
    {
        if (stop.stop_requested())
            return status::kAborted;
        ComPtr<IMMDeviceEnumerator> enumerator;
        ComPtr<IMMDevice> device;
        HRESULT hr = createEndpointEnumerator(enumerator);
        if (SUCCEEDED(hr))
            hr = enumerator->GetDevice(utf8ToWide(id).c_str(), &device);
        if (FAILED(hr))
            return toStatus(hr);

        auto found = std::make_unique<WasapiEndpoint>(std::move(device), std::move(stop));
        hr = found->examine();
        if (SUCCEEDED(hr))
            endpoint = std::move(found);
        return toStatus(hr);
    }

    std::string cameraContainerId(const std::string& cameraId) override
    {
        const MediaFoundationUse mediaFoundation;
        VideoCapture::DeviceList cameras;
        if (FAILED(mediaFoundation.result()) || videoCapture()->listDevices(cameras).failed())
            return {};

        std::vector<std::string> links;
        for (const auto& camera : cameras) {
            if (const auto link = camera->symbolicLink(); link && withoutInterfaceClass(*link) == cameraId)
                links.push_back(*link);
        }
        return links.size() == 1 ? usbContainerIdForInterface(links.front()) : "";
    }

    const char* backendName() const override { return "wasapi"; }
};

} // namespace

Port<AudioEndpoints>& audioEndpoints()
{
    static Immortal<Port<AudioEndpoints>> port(std::make_shared<WasapiEndpoints>());
    return *port;
}

} // namespace rerovo_vuz::platform
