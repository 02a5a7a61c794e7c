#include "base/immortal.h"
#include "platform/windows/device_tree.h"
#include "platform/windows/mf_source.h"

namespace rerovo_vuz::platform {
namespace {

/// Media Foundation's threads need the multi-threaded apartment, which no thread of ours may be in.
class MfRuntime final : public CaptureRuntime {
public:
    CaptureResult start()
    {
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        if (const HRESULT hr = CoIncrementMTAUsage(&cookie); FAILED(hr))
            return {toStatus(hr), CaptureStep::KeepApartmentAlive};
        m_apartment.reset(cookie);
        return {toStatus(m_mediaFoundation.emplace().result()), CaptureStep::StartRuntime};
    }

private:
    std::unique_ptr<std::remove_pointer_t<CO_MTA_USAGE_COOKIE>, ReleaseWith<CoDecrementMTAUsage>> m_apartment;
    std::optional<MediaFoundationUse> m_mediaFoundation;
};

class MfDevice final : public CaptureDevice {
public:
    explicit MfDevice(ComPtr<IMFActivate> activator)
        : m_activator(std::move(activator))
    {
    }

    std::optional<std::string> friendlyName() const override
    {
        const auto name = readText(*m_activator.Get(), MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME);
        return name ? std::optional(wideCharsToUtf8(*name)) : std::nullopt;
    }

    std::optional<std::string> symbolicLink() const override
    {
        const auto link = readText(*m_activator.Get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
        return link ? std::optional(wideToUtf8(*link)) : std::nullopt;
    }

    Status activate(std::unique_ptr<MediaSource>& source) override
    {
        ComPtr<IMFMediaSource> native;
        const HRESULT hr = m_activator->ActivateObject(IID_PPV_ARGS(&native));
        if (SUCCEEDED(hr))
            source = adoptMediaSource(std::move(native));
        return toStatus(hr);
    }

private:
    const ComPtr<IMFActivate> m_activator;
};

class MfVideoCapture final : public VideoCapture {
public:
    CaptureResult acquireRuntime(std::unique_ptr<CaptureRuntime>& runtime) override
    {
        auto started = std::make_unique<MfRuntime>();
        const CaptureResult result = started->start();
        if (!result.failed())
            runtime = std::move(started);
        return result;
    }

    CaptureResult listDevices(DeviceList& devices) override
    {
        ComPtr<IMFAttributes> query;
        if (const HRESULT hr = MFCreateAttributes(&query, 1); FAILED(hr))
            return {toStatus(hr), CaptureStep::CreateDeviceQuery};
        if (const HRESULT hr =
                query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
            FAILED(hr))
            return {toStatus(hr), CaptureStep::SelectVideoDevices};

        Activators activators;
        const HRESULT hr = listDeviceSources(*query.Get(), activators);
        devices.clear();
        for (ComPtr<IMFActivate>& activator : activators)
            devices.push_back(std::make_unique<MfDevice>(std::move(activator)));
        return {toStatus(hr), CaptureStep::EnumerateDevices};
    }

    std::vector<std::string> deviceAncestry(const std::string& instanceId, std::size_t limit) override
    {
        return ancestorIds(instanceId, limit);
    }
};

} // namespace

Port<VideoCapture>& videoCapture()
{
    static Immortal<Port<VideoCapture>> port(std::make_shared<MfVideoCapture>());
    return *port;
}

} // namespace rerovo_vuz::platform
