#pragma once

#include "platform/encoded_media.h"
#include "platform/windows/com.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <optional>
#include <span>
#include <variant>
#include <vector>

// What the adapters on Media Foundation share.

namespace rerovo_vuz::platform {

/// One start-up of Media Foundation, which counts them.
class MediaFoundationUse {
public:
    MediaFoundationUse() = default;
    MediaFoundationUse(const MediaFoundationUse&) = delete;
    MediaFoundationUse& operator=(const MediaFoundationUse&) = delete;
    ~MediaFoundationUse()
    {
        if (SUCCEEDED(m_result))
            MFShutdown();
    }

    HRESULT result() const { return m_result; }

private:
    const HRESULT m_result = MFStartup(MF_VERSION, MFSTARTUP_FULL);
};

/// A size, a rate or a ratio.
struct NumberPair {
    UINT32 first = 0;
    UINT32 second = 0;
};

struct Attribute {
    GUID key;
    std::variant<UINT32, NumberPair, GUID> value;
};

/// In order, up to the first failure.
HRESULT setAttributes(IMFAttributes& store, std::initializer_list<Attribute> attributes);
HRESULT createMediaType(std::initializer_list<Attribute> attributes, ComPtr<IMFMediaType>& type);
HRESULT copyMediaType(IMFMediaType* original, ComPtr<IMFMediaType>& copy);
std::optional<std::wstring> readText(IMFAttributes& store, const GUID& key);

using Activators = std::vector<ComPtr<IMFActivate>>;

/// Takes over the array that `enumerate(&array, &count)` allocates.
template <class Enumerate>
HRESULT listActivators(Activators& activators, Enumerate enumerate)
{
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    const HRESULT hr = enumerate(&array, &count);
    const TaskMemory<IMFActivate*> owner(array);
    activators.assign(SUCCEEDED(hr) ? count : 0, nullptr);
    for (std::size_t index = 0; index < activators.size(); ++index)
        activators[index].Attach(array[index]);
    return hr;
}

HRESULT listDeviceSources(IMFAttributes& query, Activators& devices);

/// A sample with a copy of `bytes`.
HRESULT createSample(std::span<const std::uint8_t> bytes, Ticks time, Ticks duration, ComPtr<IMFSample>& sample);
HRESULT readBytes(IMFSample& sample, std::vector<std::uint8_t>& bytes);
HRESULT readEncodedSample(const ComPtr<IMFSample>& native, EncodedSample& sample);

// All our transforms have one input and one output, both number 0.

HRESULT beginStreaming(IMFTransform& transform);
HRESULT requestDrain(IMFTransform& transform);
/// One ProcessOutput(). Unless the transform brings its own sample, it gets one with at least `leastRoom` bytes.
/// A success may leave `sample` null.
HRESULT takeOutput(IMFTransform& transform, DWORD leastRoom, ComPtr<IMFSample>& sample);

} // namespace rerovo_vuz::platform
