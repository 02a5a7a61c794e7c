#include "base/immortal.h"
#include "platform/default_microphone.h"
#include "platform/windows/audio_types.h"
#include "platform/windows/core_audio.h"

#include <mfreadwrite.h>

namespace rerovo_vuz::platform {
namespace {

constexpr auto kAudioStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

HRESULT findDefaultEndpoint(std::wstring& id)
{
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    HRESULT hr = createEndpointEnumerator(enumerator);
    if (SUCCEEDED(hr))
        hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &endpoint);
    return FAILED(hr) ? hr : readEndpointId(*endpoint.Get(), id);
}

HRESULT activateSource(const std::wstring& endpointId, ComPtr<IMFMediaSource>& source)
{
    ComPtr<IMFAttributes> query;
    Activators devices;
    HRESULT hr = MFCreateAttributes(&query, 2);
    if (SUCCEEDED(hr))
        hr = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
    if (SUCCEEDED(hr))
        hr = query->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID, endpointId.c_str());
    if (SUCCEEDED(hr))
        hr = listDeviceSources(*query.Get(), devices);
    if (FAILED(hr))
        return hr;

    // The list may hold every microphone, whatever id was asked for.
    const auto isWanted = [&](const ComPtr<IMFActivate>& device) {
        return readText(*device.Get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID) == endpointId;
    };
    std::ranges::stable_partition(devices, isWanted);
    return devices.empty() ? E_FAIL : devices.front()->ActivateObject(IID_PPV_ARGS(&source));
}

class MfMicrophoneReader final : public MicrophoneReader {
public:
    MfMicrophoneReader() = default;
    MfMicrophoneReader(const MfMicrophoneReader&) = delete;
    MfMicrophoneReader& operator=(const MfMicrophoneReader&) = delete;

    ~MfMicrophoneReader() override
    {
        m_reader.Reset();
        if (m_source)
            m_source->Shutdown();
    }

    HRESULT open()
    {
        std::wstring id;
        ComPtr<IMFAttributes> options;
        HRESULT hr = findDefaultEndpoint(id);
        if (SUCCEEDED(hr))
            hr = activateSource(id, m_source);
        if (SUCCEEDED(hr))
            hr = MFCreateAttributes(&options, 1);
        if (SUCCEEDED(hr))
            hr = options->SetUINT32(MF_READWRITE_DISABLE_CONVERTERS, FALSE);
        if (SUCCEEDED(hr))
            hr = MFCreateSourceReaderFromMediaSource(m_source.Get(), options.Get(), &m_reader);
        if (SUCCEEDED(hr))
            hr = m_reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
        return FAILED(hr) ? hr : m_reader->SetStreamSelection(kAudioStream, TRUE);
    }

    Status setFormat(const PcmFormat& format) override
    {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = createPcmType(format, type);
        return toStatus(FAILED(hr) ? hr : m_reader->SetCurrentMediaType(kAudioStream, nullptr, type.Get()));
    }

    Status setAnyPcmFormat() override
    {
        ComPtr<IMFMediaType> type;
        const HRESULT hr =
            createMediaType({{MF_MT_MAJOR_TYPE, MFMediaType_Audio}, {MF_MT_SUBTYPE, MFAudioFormat_PCM}}, type);
        return toStatus(FAILED(hr) ? hr : m_reader->SetCurrentMediaType(kAudioStream, nullptr, type.Get()));
    }

    Status currentFormat(PcmFormat& format) override
    {
        ComPtr<IMFMediaType> type;
        const HRESULT hr = m_reader->GetCurrentMediaType(kAudioStream, &type);
        if (SUCCEEDED(hr))
            format = describePcmType(*type.Get());
        return toStatus(hr);
    }

    MicrophoneRead read() override
    {
        if (m_cancelled)
            return {status::kAborted};
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> native;
        if (const HRESULT hr = m_reader->ReadSample(kAudioStream, 0, nullptr, &flags, &timestamp, &native); FAILED(hr))
            return {toStatus(hr)};
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
            return {.endOfStream = true};
        return native ? convert(*native.Get(), Ticks(timestamp)) : MicrophoneRead();
    }

    Status cancel() override
    {
        m_cancelled = true;
        return toStatus(m_reader->Flush(kAudioStream));
    }

private:
    MicrophoneRead convert(IMFSample& native, Ticks systemTime) const
    {
        std::vector<std::uint8_t> bytes;
        if (const HRESULT hr = readBytes(native, bytes); FAILED(hr))
            return {toStatus(hr)};
        // One without a duration is passed on as it is, for the recording to refuse.
        LONGLONG duration = 0;
        native.GetSampleDuration(&duration);

        PcmSample sample{.time = systemTime + m_steadyMinusSystemTime, .duration = Ticks(duration)};
        appendValues(bytes, sample.values);
        return {.sample = std::move(sample)};
    }

    const Ticks m_steadyMinusSystemTime = steadyTicks() - Ticks(MFGetSystemTime());
    ComPtr<IMFMediaSource> m_source;
    ComPtr<IMFSourceReader> m_reader;
    std::atomic<bool> m_cancelled = false;
};

class MfDefaultMicrophone final : public DefaultMicrophone {
public:
    Status open(std::unique_ptr<MicrophoneReader>& reader) override
    {
        auto created = std::make_unique<MfMicrophoneReader>();
        const HRESULT hr = created->open();
        if (SUCCEEDED(hr))
            reader = std::move(created);
        return toStatus(hr);
    }
};

} // namespace

Port<DefaultMicrophone>& defaultMicrophone()
{
    static Immortal<Port<DefaultMicrophone>> port(std::make_shared<MfDefaultMicrophone>());
    return *port;
}

} // namespace rerovo_vuz::platform
