#include "platform/windows/direct3d.h"

#include <d3d10.h>

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

void addIfUsable(IDXGIAdapter1& adapter, std::vector<GraphicsAdapter>& adapters)
{
    DXGI_ADAPTER_DESC1 description{};
    if (FAILED(adapter.GetDesc1(&description)) || (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0)
        return;
    const LUID luid = description.AdapterLuid;
    const auto isSame = [&](const GraphicsAdapter& known) {
        return known.luid.LowPart == luid.LowPart && known.luid.HighPart == luid.HighPart;
    };
    if (VideoDevice video; std::ranges::none_of(adapters, isSame) && SUCCEEDED(createVideoDevice(&adapter, video)))
        adapters.push_back({luid, std::move(video)});
}

} // namespace

HRESULT createVideoDevice(IDXGIAdapter* adapter, VideoDevice& video)
{
    VideoDevice created;
    HRESULT hr = D3D11CreateDevice(adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                   D3D11_CREATE_DEVICE_VIDEO_SUPPORT | D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                   D3D11_SDK_VERSION, &created.device, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    // Media Foundation uses the device from threads of its own.
    if (ComPtr<ID3D10Multithread> threading; SUCCEEDED(created.device.As(&threading)))
        threading->SetMultithreadProtected(TRUE);

    UINT resetToken = 0;
    hr = MFCreateDXGIDeviceManager(&resetToken, &created.manager);
    if (SUCCEEDED(hr))
        hr = created.manager->ResetDevice(created.device.Get(), resetToken);
    if (SUCCEEDED(hr))
        video = std::move(created);
    return hr;
}

HRESULT openGraphicsAdapters(std::vector<GraphicsAdapter>& adapters)
{
    ComPtr<IDXGIFactory1> factory;
    HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(&factory));
    for (UINT index = 0; SUCCEEDED(hr); ++index) {
        ComPtr<IDXGIAdapter1> adapter;
        hr = factory->EnumAdapters1(index, &adapter);
        if (SUCCEEDED(hr))
            addIfUsable(*adapter.Get(), adapters);
    }
    if (!adapters.empty())
        return S_OK;
    return hr == DXGI_ERROR_NOT_FOUND ? MF_E_TOPO_CODEC_NOT_FOUND : hr;
}

} // namespace rerovo_vuz::platform
