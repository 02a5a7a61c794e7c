#pragma once

#include "platform/windows/media_foundation.h"

#include <d3d11.h>
#include <dxgi.h>

namespace rerovo_vuz::platform {

/// A Direct3D 11 device, and the manager through which Media Foundation shares it.
struct VideoDevice {
    ComPtr<ID3D11Device> device;
    ComPtr<IMFDXGIDeviceManager> manager;
};

struct GraphicsAdapter {
    LUID luid{};
    VideoDevice video;
};

/// On the default adapter when `adapter` is null. A failure leaves `video` as it was.
HRESULT createVideoDevice(IDXGIAdapter* adapter, VideoDevice& video);

/// The hardware adapters that gave a device, each once. Fails exactly when there is none.
HRESULT openGraphicsAdapters(std::vector<GraphicsAdapter>& adapters);

} // namespace rerovo_vuz::platform
