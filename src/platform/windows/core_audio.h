#pragma once

#include "platform/windows/com.h"

#include <mmdeviceapi.h>

namespace rerovo_vuz::platform {

inline HRESULT createEndpointEnumerator(ComPtr<IMMDeviceEnumerator>& enumerator)
{
    return createInstance(__uuidof(MMDeviceEnumerator), enumerator, CLSCTX_ALL);
}

inline HRESULT readEndpointId(IMMDevice& endpoint, std::wstring& id)
{
    wchar_t* text = nullptr;
    const HRESULT hr = endpoint.GetId(&text);
    const TaskMemory<wchar_t> owner(text);
    if (FAILED(hr) || !text)
        return FAILED(hr) ? hr : E_FAIL;
    id = text;
    return S_OK;
}

} // namespace rerovo_vuz::platform
