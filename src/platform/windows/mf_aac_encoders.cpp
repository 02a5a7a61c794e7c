#include "base/immortal.h"
#include "platform/aac_encoders.h"
#include "platform/windows/audio_types.h"

#include <wmcodecdsp.h>

namespace rerovo_vuz::platform {
namespace {

constexpr UINT32 kRawPayload = 0;
constexpr UINT32 kAacProfileLevel2 = 0x29;

HRESULT createAacType(const AacFormat& format, ComPtr<IMFMediaType>& type)
{
    return createMediaType({{MF_MT_MAJOR_TYPE, MFMediaType_Audio},
                            {MF_MT_SUBTYPE, MFAudioFormat_AAC},
                            {MF_MT_AUDIO_BITS_PER_SAMPLE, 16U},
                            {MF_MT_AUDIO_SAMPLES_PER_SECOND, format.sampleRate},
                            {MF_MT_AUDIO_NUM_CHANNELS, format.channels},
                            {MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.bytesPerSecond},
                            {MF_MT_AAC_PAYLOAD_TYPE, kRawPayload},
                            {MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, kAacProfileLevel2}},
                           type);
}

/// It follows what is left of an HEAACWAVEINFO without its wave format.
std::vector<std::uint8_t> audioSpecificConfigOf(IMFMediaType& type)
{
    constexpr UINT32 kWaveInfoSize = 12;
    UINT8* data = nullptr;
    UINT32 size = 0;
    const HRESULT hr = type.GetAllocatedBlob(MF_MT_USER_DATA, &data, &size);
    const TaskMemory<UINT8> owner(data);
    if (FAILED(hr) || size <= kWaveInfoSize)
        return {};
    return {data + kWaveInfoSize, data + size};
}

class MfAacEncoder final : public AacEncoder {
public:
    HRESULT open(AacFormat& format)
    {
        ComPtr<IMFMediaType> input;
        ComPtr<IMFMediaType> output;
        HRESULT hr = createPcmType(PcmFormat::integer(format.sampleRate, format.channels), input);
        if (SUCCEEDED(hr))
            hr = createInstance(CLSID_AACMFTEncoder, m_transform);
        if (SUCCEEDED(hr))
            hr = createAacType(format, output);
        if (SUCCEEDED(hr))
            hr = m_transform->SetInputType(0, input.Get(), 0);
        if (SUCCEEDED(hr))
            hr = m_transform->SetOutputType(0, output.Get(), 0);
        if (SUCCEEDED(hr))
            hr = m_transform->GetOutputCurrentType(0, output.ReleaseAndGetAddressOf());
        if (FAILED(hr))
            return hr;

        format.audioSpecificConfig = audioSpecificConfigOf(*output.Get());
        format.native = shareNative(std::move(output));
        return beginStreaming(*m_transform.Get());
    }

    Status processInput(const PcmSample& sample) override
    {
        ComPtr<IMFSample> native;
        const HRESULT hr = createSample(bytesOf(std::span(sample.values)), sample.time, sample.duration, native);
        return toStatus(FAILED(hr) ? hr : m_transform->ProcessInput(0, native.Get(), 0));
    }

    Status processOutput(EncodedSample& sample) override
    {
        ComPtr<IMFSample> native;
        const HRESULT hr = takeOutput(*m_transform.Get(), 0, native);
        return toStatus(FAILED(hr) ? hr : readEncodedSample(native, sample));
    }

    Status beginDrain() override { return toStatus(requestDrain(*m_transform.Get())); }

private:
    ComPtr<IMFTransform> m_transform;
};

class MfAacEncoders final : public AacEncoders {
public:
    Status open(AacFormat& format, std::unique_ptr<AacEncoder>& encoder) override
    {
        auto created = std::make_unique<MfAacEncoder>();
        const HRESULT hr = created->open(format);
        if (SUCCEEDED(hr))
            encoder = std::move(created);
        return toStatus(hr);
    }
};

} // namespace

Port<AacEncoders>& aacEncoders()
{
    static Immortal<Port<AacEncoders>> port(std::make_shared<MfAacEncoders>());
    return *port;
}

} // namespace rerovo_vuz::platform
