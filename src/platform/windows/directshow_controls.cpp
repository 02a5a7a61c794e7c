#include "base/immortal.h"
#include "platform/camera_controls.h"
#include "platform/windows/com.h"
#include "platform/windows/device_tree.h"

#include <dshow.h>

namespace rerovo_vuz::platform {
namespace {

/// IAMVideoProcAmp and IAMCameraControl have the same methods, but no common base.
template <class Group>
class GroupControls final : public ControlInterface {
public:
    static Status query(const ComPtr<IBaseFilter>& filter, const IID& id, std::unique_ptr<ControlInterface>& controls)
    {
        auto group = std::make_unique<GroupControls>();
        const HRESULT hr = filter->QueryInterface(id, reinterpret_cast<void**>(group->m_group.GetAddressOf()));
        if (SUCCEEDED(hr))
            controls = std::move(group);
        return toStatus(hr);
    }

    Status range(int propertyId, ControlRange& range) override
    {
        long minimum = 0, maximum = 0, step = 0, defaultValue = 0, capsFlags = 0;
        const HRESULT hr = m_group->GetRange(propertyId, &minimum, &maximum, &step, &defaultValue, &capsFlags);
        if (SUCCEEDED(hr))
            range = {minimum, maximum, step, defaultValue, capsFlags};
        return toStatus(hr);
    }

    Status get(int propertyId, ControlValue& value) override
    {
        long current = 0, flags = 0;
        const HRESULT hr = m_group->Get(propertyId, &current, &flags);
        if (SUCCEEDED(hr))
            value = {current, flags};
        return toStatus(hr);
    }

private:
    ComPtr<Group> m_group;
};

class BoundFilter final : public ControlFilter {
public:
    explicit BoundFilter(ComPtr<IBaseFilter> filter)
        : m_filter(std::move(filter))
    {
    }

    Status queryInterface(ControlGroup group, std::unique_ptr<ControlInterface>& controls) override
    {
        return group == ControlGroup::VideoProcAmp
                 ? GroupControls<IAMVideoProcAmp>::query(m_filter, IID_IAMVideoProcAmp, controls)
                 : GroupControls<IAMCameraControl>::query(m_filter, IID_IAMCameraControl, controls);
    }

private:
    const ComPtr<IBaseFilter> m_filter;
};

class DeviceMoniker final : public ControlDevice {
public:
    explicit DeviceMoniker(ComPtr<IMoniker> moniker)
        : m_moniker(std::move(moniker))
    {
    }

    Status bind(std::unique_ptr<ControlFilter>& filter) override
    {
        ComPtr<IBaseFilter> bound;
        const HRESULT hr = m_moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&bound));
        if (SUCCEEDED(hr))
            filter = std::make_unique<BoundFilter>(std::move(bound));
        return toStatus(hr);
    }

private:
    const ComPtr<IMoniker> m_moniker;
};

/// Empty when it cannot be read.
std::string cameraIdOf(IMoniker& moniker)
{
    ComPtr<IPropertyBag> properties;
    if (FAILED(moniker.BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&properties))))
        return {};
    VARIANT value{};
    const std::unique_ptr<VARIANT, ReleaseWith<VariantClear>> owner(&value);
    if (FAILED(properties->Read(L"DevicePath", &value, nullptr)) || value.vt != VT_BSTR || !value.bstrVal)
        return {};
    return withoutInterfaceClass(wideCharsToUtf8(value.bstrVal));
}

class DirectShowControls final : public CameraControls {
public:
    Status findDevice(const std::string& cameraId, std::unique_ptr<ControlDevice>& device) override
    {
        if (cameraId.empty())
            return status::kFail;

        // An empty category answers S_FALSE, and gives no list.
        ComPtr<ICreateDevEnum> categories;
        ComPtr<IEnumMoniker> cameras;
        if (FAILED(createInstance(CLSID_SystemDeviceEnum, categories))
            || categories->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &cameras, 0) != S_OK)
            return status::kDeviceNotConnected;

        for (ComPtr<IMoniker> moniker; cameras->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK;) {
            if (cameraIdOf(*moniker.Get()) == cameraId) {
                device = std::make_unique<DeviceMoniker>(std::move(moniker));
                return status::kOk;
            }
        }
        return status::kDeviceNotConnected;
    }
};

} // namespace

Port<CameraControls>& cameraControls()
{
    static Immortal<Port<CameraControls>> port(std::make_shared<DirectShowControls>());
    return *port;
}

} // namespace rerovo_vuz::platform
