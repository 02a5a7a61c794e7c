#include "platform/windows/wasapi_client.h"

#include "platform/media_type.h"

#include <audioclient.h>
#include <mmreg.h>

#include <array>
#include <functional>

namespace rerovo_vuz::platform {
namespace {

constexpr Ticks kBufferDuration = 5s;

SampleEncoding encodingOf(const WAVEFORMATEX& format)
{
    Guid encoding = mediaGuid(format.wFormatTag);
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof format)
        encoding = fromNative(GUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat));

    if (encoding == mediaGuid(WAVE_FORMAT_IEEE_FLOAT))
        return SampleEncoding::Float;
    return encoding == mediaGuid(WAVE_FORMAT_PCM) ? SampleEncoding::Integer : SampleEncoding::Other;
}

class WasapiClient final : public AudioClient {
public:
    WasapiClient(Handle stopped, Handle packetReady, ComPtr<IAudioClient> client, const std::stop_token& stop)
        : m_stopped(std::move(stopped))
        , m_packetReady(std::move(packetReady))
        , m_client(std::move(client))
        , m_onStop(stop, [this] { SetEvent(m_stopped.get()); })
    {
    }

    ~WasapiClient() override
    {
        if (m_capture)
            m_client->Stop();
    }

    Status mixFormat(PcmFormat& format) override
    {
        const HRESULT hr = readMixFormat();
        if (SUCCEEDED(hr)) {
            format = {encodingOf(*m_format), m_format->nSamplesPerSec, m_format->nChannels, m_format->wBitsPerSample,
                      m_format->nBlockAlign};
        }
        return toStatus(hr);
    }

    Status initialize(std::uint32_t& bufferFrames) override
    {
        HRESULT hr = readMixFormat();
        if (SUCCEEDED(hr)) {
            hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                      kBufferDuration.count(), 0, m_format.get(), nullptr);
        }
        if (SUCCEEDED(hr))
            hr = m_client->GetBufferSize(&bufferFrames);
        if (SUCCEEDED(hr))
            hr = m_client->SetEventHandle(m_packetReady.get());
        return toStatus(FAILED(hr) ? hr : m_client->GetService(IID_PPV_ARGS(&m_capture)));
    }

    Status start() override { return toStatus(m_client->Start()); }

    Status waitForPacket(std::chrono::milliseconds timeout) override
    {
        const std::array events{m_stopped.get(), m_packetReady.get()};
        const DWORD result =
            WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, toWaitTime(timeout));
        return result == WAIT_FAILED ? lastError() : status::kOk;
    }

    Status nextPacket(std::optional<AudioPacket>& packet) override
    {
        packet.reset();
        UINT32 frames = 0;
        if (const HRESULT hr = m_capture->GetNextPacketSize(&frames); FAILED(hr) || frames == 0)
            return toStatus(hr);

        BYTE* data = nullptr;
        DWORD flags = 0;
        UINT64 position = 0;
        UINT64 counterTime = 0;
        const HRESULT hr = m_capture->GetBuffer(&data, &frames, &flags, &position, &counterTime);
        if (FAILED(hr))
            return toStatus(hr);
        if (hr != AUDCLNT_S_BUFFER_EMPTY) {
            packet = {.data = data,
                      .frames = frames,
                      .position = position,
                      .rawTime = Ticks(counterTime),
                      .silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0,
                      .discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0,
                      .timestampError = (flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) != 0};
        }
        return status::kOk;
    }

    Status releasePacket(std::uint32_t frames) override { return toStatus(m_capture->ReleaseBuffer(frames)); }

private:
    /// Only once, so that the capture has the format that the caller was told.
    HRESULT readMixFormat()
    {
        if (m_format)
            return S_OK;
        WAVEFORMATEX* format = nullptr;
        const HRESULT hr = m_client->GetMixFormat(&format);
        m_format.reset(format);
        return SUCCEEDED(hr) && !format ? E_POINTER : hr;
    }

    const Handle m_stopped;
    const Handle m_packetReady;
    const ComPtr<IAudioClient> m_client;
    TaskMemory<WAVEFORMATEX> m_format;
    ComPtr<IAudioCaptureClient> m_capture;
    const std::stop_callback<std::function<void()>> m_onStop;
};

} // namespace

Status activateWasapiClient(IMMDevice& endpoint, const std::stop_token& stop, std::unique_ptr<AudioClient>& client)
{
    Handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle packetReady(stopped ? CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr);
    if (!packetReady)
        return lastError();

    ComPtr<IAudioClient> native;
    const HRESULT hr =
        endpoint.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(native.GetAddressOf()));
    if (SUCCEEDED(hr))
        client = std::make_unique<WasapiClient>(std::move(stopped), std::move(packetReady), std::move(native), stop);
    return toStatus(hr);
}

} // namespace rerovo_vuz::platform
