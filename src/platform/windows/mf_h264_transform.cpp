#include "platform/windows/mf_h264_transform.h"

#include "base/guarded.h"

#include <codecapi.h>
#include <strmif.h>

namespace rerovo_vuz::platform {
namespace {

/// Encoders ask for less than a busy key frame takes.
constexpr DWORD kLeastOutputRoom = 4 << 20;

/// Asks a hardware transform for one event after the other, and passes them on.
class MftEventNotification final : public ComObject<IMFAsyncCallback> {
public:
    MftEventNotification(ComPtr<IMFMediaEventGenerator> events, H264Transform::EventHandler handler)
        : m_events(std::move(events))
        , m_handler(std::move(handler))
    {
    }

    HRESULT requestEvent()
    {
        const auto events = m_events.get();
        return events ? events->BeginGetEvent(this, nullptr) : S_OK;
    }

    /// While a request is open the transform holds this object, so this object has to let go of the transform.
    void close() { m_events.set(nullptr); }

    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }

    STDMETHODIMP Invoke(IMFAsyncResult* result) override
    {
        if (!result)
            return E_POINTER;
        const auto events = m_events.get();
        if (!events)
            return S_OK;

        // The next is asked for only afterwards, or it could overtake this one on another thread.
        HRESULT hr = passOn(*events.Get(), result);
        if (SUCCEEDED(hr))
            hr = requestEvent();
        if (FAILED(hr))
            m_handler({.status = toStatus(hr)});
        return S_OK;
    }

private:
    HRESULT passOn(IMFMediaEventGenerator& events, IMFAsyncResult* result) const
    {
        ComPtr<IMFMediaEvent> event;
        HRESULT outcome = S_OK;
        MediaEventType type = MEUnknown;
        HRESULT hr = events.EndGetEvent(result, &event);
        if (SUCCEEDED(hr))
            hr = event->GetStatus(&outcome);
        if (SUCCEEDED(hr))
            hr = FAILED(outcome) ? outcome : event->GetType(&type);

        if (type == METransformNeedInput)
            m_handler({TransformEvent::NeedInput});
        else if (type == METransformHaveOutput)
            m_handler({TransformEvent::HaveOutput});
        else if (type == METransformDrainComplete)
            m_handler({TransformEvent::DrainComplete});
        return hr;
    }

    Guarded<ComPtr<IMFMediaEventGenerator>> m_events;
    const H264Transform::EventHandler m_handler;
};

HRESULT createVideoType(const GUID& layout, const H264Settings& settings, ComPtr<IMFMediaType>& type)
{
    return createMediaType({{MF_MT_MAJOR_TYPE, MFMediaType_Video},
                            {MF_MT_SUBTYPE, layout},
                            {MF_MT_INTERLACE_MODE, UINT32{MFVideoInterlace_Progressive}},
                            {MF_MT_FRAME_SIZE, NumberPair{settings.width, settings.height}},
                            {MF_MT_FRAME_RATE, NumberPair{settings.frameRateNumerator, settings.frameRateDenominator}},
                            {MF_MT_PIXEL_ASPECT_RATIO, NumberPair{1, 1}}},
                           type);
}

HRESULT requireFlag(IMFAttributes& attributes, const GUID& key, HRESULT whenClear)
{
    UINT32 value = 0;
    const HRESULT hr = attributes.GetUINT32(key, &value);
    return SUCCEEDED(hr) && value == 0 ? whenClear : hr;
}

class MfH264Transform final : public H264Transform {
public:
    MfH264Transform(ComPtr<IMFActivate> activator, const H264Settings& settings)
        : m_activator(std::move(activator))
        , m_settings(settings)
    {
    }
    MfH264Transform(const MfH264Transform&) = delete;
    MfH264Transform& operator=(const MfH264Transform&) = delete;

    ~MfH264Transform() override
    {
        if (m_notification)
            m_notification->close();
        if (m_streaming) {
            m_transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
            m_transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
        }
        if (ComPtr<IMFShutdown> shutdown; m_transform && SUCCEEDED(m_transform.As(&shutdown)))
            shutdown->Shutdown();
        m_activator->ShutdownObject();
    }

    HRESULT open(const GraphicsAdapter* adapter)
    {
        HRESULT hr = m_activator->ActivateObject(IID_PPV_ARGS(&m_transform));
        if (SUCCEEDED(hr))
            hr = adapter ? bindTo(adapter->video) : forbidDelay();
        if (SUCCEEDED(hr))
            hr = setTypes();
        if (SUCCEEDED(hr) && adapter)
            hr = m_transform.As(&m_events);
        if (SUCCEEDED(hr))
            hr = beginStreaming(*m_transform.Get());
        m_streaming = SUCCEEDED(hr);
        return hr;
    }

    Status listen(EventHandler handler) override
    {
        if (!m_events)
            return status::kUnexpected;
        m_notification = makeComObject<MftEventNotification>(m_events, std::move(handler));
        return toStatus(m_notification->requestEvent());
    }

    Status processInput(const RawVideoSample& sample) override
    {
        const std::size_t size = std::size_t{m_settings.width} * m_settings.height * 3 / 2;
        ComPtr<IMFSample> native;
        const HRESULT hr = createSample({sample.nv12.get(), size}, sample.time, sample.duration, native);
        return toStatus(FAILED(hr) ? hr : m_transform->ProcessInput(0, native.Get(), 0));
    }

    Status processOutput(EncodedSample& sample) override
    {
        ComPtr<IMFSample> native;
        const HRESULT hr = takeOutput(*m_transform.Get(), kLeastOutputRoom, native);
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
            const HRESULT accepted = acceptOfferedOutputType();
            return toStatus(FAILED(accepted) ? accepted : hr);
        }
        return toStatus(FAILED(hr) ? hr : readEncodedSample(native, sample));
    }

    Status beginDrain() override { return toStatus(requestDrain(*m_transform.Get())); }

    Status outputFormat(H264Format& format) override
    {
        GUID layout{};
        ComPtr<IMFMediaType> type;
        HRESULT hr = m_outputType->GetGUID(MF_MT_SUBTYPE, &layout);
        if (SUCCEEDED(hr))
            hr = layout == MFVideoFormat_H264 ? copyMediaType(m_outputType.Get(), type) : MF_E_INVALIDMEDIATYPE;
        if (FAILED(hr))
            return toStatus(hr);

        // What an encoder announces can differ from what it then writes. Without these the writer reads the stream.
        for (const GUID& key :
             {MF_MT_MPEG_SEQUENCE_HEADER, MF_MT_MPEG4_SAMPLE_DESCRIPTION, MF_MT_MPEG4_CURRENT_SAMPLE_ENTRY})
            type->DeleteItem(key);
        format = {.settings = m_settings, .native = shareNative(std::move(type))};
        return status::kOk;
    }

private:
    HRESULT bindTo(const VideoDevice& video)
    {
        ComPtr<IMFAttributes> attributes;
        HRESULT hr = m_transform->GetAttributes(&attributes);
        if (SUCCEEDED(hr))
            hr = requireFlag(*attributes.Get(), MF_TRANSFORM_ASYNC, MF_E_INVALIDREQUEST);
        if (SUCCEEDED(hr))
            hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
        if (SUCCEEDED(hr))
            hr = requireFlag(*attributes.Get(), MF_SA_D3D11_AWARE, MF_E_UNSUPPORTED_D3D_TYPE);
        if (FAILED(hr))
            return hr;
        m_video = video;
        return m_transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                           reinterpret_cast<ULONG_PTR>(video.manager.Get()));
    }

    /// Look-ahead and B-frames hold pictures back, and only a few may be in flight.
    HRESULT forbidDelay()
    {
        VARIANT yes{};
        yes.vt = VT_BOOL;
        yes.boolVal = VARIANT_TRUE;
        VARIANT none{};
        none.vt = VT_UI4;

        ComPtr<ICodecAPI> codec;
        HRESULT hr = m_transform->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(codec.GetAddressOf()));
        if (SUCCEEDED(hr))
            hr = codec->SetValue(&CODECAPI_AVLowLatencyMode, &yes);
        return FAILED(hr) ? hr : codec->SetValue(&CODECAPI_AVEncMPVDefaultBPictureCount, &none);
    }

    /// An encoder takes no input type before it knows its output.
    HRESULT setTypes()
    {
        ComPtr<IMFMediaType> output;
        ComPtr<IMFMediaType> input;
        HRESULT hr = createVideoType(MFVideoFormat_H264, m_settings, output);
        if (SUCCEEDED(hr))
            hr = output->SetUINT32(MF_MT_AVG_BITRATE, m_settings.averageBitrate);
        if (SUCCEEDED(hr))
            hr = createVideoType(MFVideoFormat_NV12, m_settings, input);
        if (SUCCEEDED(hr))
            hr = m_transform->SetOutputType(0, output.Get(), 0);
        if (SUCCEEDED(hr))
            hr = m_transform->SetInputType(0, input.Get(), 0);
        return FAILED(hr) ? hr : readOutputType();
    }

    HRESULT acceptOfferedOutputType()
    {
        ComPtr<IMFMediaType> offered;
        HRESULT hr = m_transform->GetOutputAvailableType(0, 0, &offered);
        if (SUCCEEDED(hr))
            hr = m_transform->SetOutputType(0, offered.Get(), 0);
        return FAILED(hr) ? hr : readOutputType();
    }

    HRESULT readOutputType()
    {
        ComPtr<IMFMediaType> current;
        const HRESULT hr = m_transform->GetOutputCurrentType(0, &current);
        if (SUCCEEDED(hr))
            m_outputType = std::move(current);
        return hr;
    }

    /// First, so that it outlives the transform.
    VideoDevice m_video;
    const ComPtr<IMFActivate> m_activator;
    const H264Settings m_settings;
    ComPtr<IMFTransform> m_transform;
    ComPtr<IMFMediaType> m_outputType;
    ComPtr<IMFMediaEventGenerator> m_events;
    ComPtr<MftEventNotification> m_notification;
    bool m_streaming = false;
};

EncoderIdentity identify(IMFActivate& activator, const GraphicsAdapter* adapter)
{
    EncoderIdentity identity{.name = wideCharsToUtf8(readText(activator, MFT_FRIENDLY_NAME_Attribute).value_or(L""))};
    if (GUID id{}; SUCCEEDED(activator.GetGUID(MFT_TRANSFORM_CLSID_Attribute, &id)))
        identity.clsid = guidToString(fromNative(id));
    if (adapter)
        identity.adapterLuid = std::bit_cast<std::uint64_t>(adapter->luid);
    return identity;
}

} // namespace

OpenedH264Transform openFirstH264Transform(const Activators& candidates, const GraphicsAdapter* adapter,
                                           const H264Settings& settings)
{
    OpenedH264Transform opened{status::kCodecNotFound, static_cast<std::uint32_t>(candidates.size())};
    for (const ComPtr<IMFActivate>& candidate : candidates) {
        auto transform = std::make_unique<MfH264Transform>(candidate, settings);
        opened.status = toStatus(transform->open(adapter));
        if (opened.status.succeeded()) {
            opened.identity = identify(*candidate.Get(), adapter);
            opened.transform = std::move(transform);
            break;
        }
    }
    return opened;
}

} // namespace rerovo_vuz::platform
