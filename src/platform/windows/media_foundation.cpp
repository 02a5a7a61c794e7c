#include "platform/windows/media_foundation.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

HRESULT setValue(IMFAttributes& store, const GUID& key, UINT32 number)
{
    return store.SetUINT32(key, number);
}

HRESULT setValue(IMFAttributes& store, const GUID& key, NumberPair pair)
{
    return store.SetUINT64(key, UINT64{pair.first} << 32 | pair.second);
}

HRESULT setValue(IMFAttributes& store, const GUID& key, const GUID& guid)
{
    return store.SetGUID(key, guid);
}

HRESULT wrapInSample(IMFMediaBuffer* buffer, ComPtr<IMFSample>& sample)
{
    const HRESULT hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : sample->AddBuffer(buffer);
}

HRESULT createBuffer(std::span<const std::uint8_t> bytes, ComPtr<IMFMediaBuffer>& buffer)
{
    const auto size = static_cast<DWORD>(bytes.size());
    BYTE* data = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(size, &buffer);
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    std::ranges::copy(bytes, data);
    hr = buffer->Unlock();
    return FAILED(hr) ? hr : buffer->SetCurrentLength(size);
}

HRESULT createOutputSample(const MFT_OUTPUT_STREAM_INFO& stream, DWORD leastRoom, ComPtr<IMFSample>& sample)
{
    // The buffer wants its alignment as a mask.
    const DWORD alignment = stream.cbAlignment > 0 ? stream.cbAlignment - 1 : 0;
    ComPtr<IMFMediaBuffer> buffer;
    const HRESULT hr = MFCreateAlignedMemoryBuffer(std::max(stream.cbSize, leastRoom), alignment, &buffer);
    return FAILED(hr) ? hr : wrapInSample(buffer.Get(), sample);
}

} // namespace

HRESULT setAttributes(IMFAttributes& store, std::initializer_list<Attribute> attributes)
{
    for (const Attribute& attribute : attributes) {
        const auto set = [&](const auto& value) { return setValue(store, attribute.key, value); };
        if (const HRESULT hr = std::visit(set, attribute.value); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT createMediaType(std::initializer_list<Attribute> attributes, ComPtr<IMFMediaType>& type)
{
    const HRESULT hr = MFCreateMediaType(type.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : setAttributes(*type.Get(), attributes);
}

HRESULT copyMediaType(IMFMediaType* original, ComPtr<IMFMediaType>& copy)
{
    if (!original)
        return E_POINTER;
    const HRESULT hr = MFCreateMediaType(copy.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : original->CopyAllItems(copy.Get());
}

std::optional<std::wstring> readText(IMFAttributes& store, const GUID& key)
{
    wchar_t* text = nullptr;
    UINT32 length = 0;
    if (FAILED(store.GetAllocatedString(key, &text, &length)))
        return std::nullopt;
    const TaskMemory<wchar_t> owner(text);
    return std::wstring(text, length);
}

HRESULT listDeviceSources(IMFAttributes& query, Activators& devices)
{
    return listActivators(devices, [&](auto... list) { return MFEnumDeviceSources(&query, list...); });
}

HRESULT createSample(std::span<const std::uint8_t> bytes, Ticks time, Ticks duration, ComPtr<IMFSample>& sample)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = createBuffer(bytes, buffer);
    if (SUCCEEDED(hr))
        hr = wrapInSample(buffer.Get(), sample);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleTime(time.count());
    return FAILED(hr) ? hr : sample->SetSampleDuration(duration.count());
}

HRESULT readBytes(IMFSample& sample, std::vector<std::uint8_t>& bytes)
{
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    HRESULT hr = sample.ConvertToContiguousBuffer(&buffer);
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr))
        return hr;
    bytes.assign(data, data + length);
    return buffer->Unlock();
}

HRESULT readEncodedSample(const ComPtr<IMFSample>& native, EncodedSample& sample)
{
    if (!native)
        return E_UNEXPECTED;
    LONGLONG time = 0;
    if (const HRESULT hr = native->GetSampleTime(&time); FAILED(hr))
        return hr;
    // Not every encoder gives one, and the mux knows the length of a picture anyway.
    LONGLONG duration = 0;
    native->GetSampleDuration(&duration);

    sample = {.time = Ticks(time), .duration = Ticks(duration), .native = shareNative(native)};
    return readBytes(*native.Get(), sample.bytes);
}

HRESULT beginStreaming(IMFTransform& transform)
{
    const HRESULT hr = transform.ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    return FAILED(hr) ? hr : transform.ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
}

HRESULT requestDrain(IMFTransform& transform)
{
    const HRESULT hr = transform.ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    return FAILED(hr) ? hr : transform.ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
}

HRESULT takeOutput(IMFTransform& transform, DWORD leastRoom, ComPtr<IMFSample>& sample)
{
    sample.Reset();
    MFT_OUTPUT_STREAM_INFO stream{};
    HRESULT hr = transform.GetOutputStreamInfo(0, &stream);
    if (SUCCEEDED(hr) && (stream.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) == 0)
        hr = createOutputSample(stream, leastRoom, sample);
    if (FAILED(hr))
        return hr;

    MFT_OUTPUT_DATA_BUFFER output{.pSample = sample.Get()};
    DWORD flags = 0;
    hr = transform.ProcessOutput(0, 1, &output, &flags);
    if (output.pEvents)
        output.pEvents->Release();
    if (!sample)
        sample.Attach(output.pSample);
    return hr;
}

} // namespace rerovo_vuz::platform
