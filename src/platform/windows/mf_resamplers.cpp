#include "base/immortal.h"
#include "platform/resamplers.h"
#include "platform/windows/audio_types.h"

#include <wmcodecdsp.h>

namespace rerovo_vuz::platform {
namespace {

constexpr DWORD kLeastOutputRoom = 32'768;

HRESULT makeFloatPcmMediaType(std::uint32_t rate, std::uint32_t channels, ComPtr<IMFMediaType>& type)
{
    constexpr UINT32 kFrontLeftAndRight = 3;
    constexpr UINT32 kFrontCentre = 4;
    const HRESULT hr = createPcmType(PcmFormat::floating(rate, channels), type);
    return FAILED(hr) ? hr
                      : type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, channels == 1 ? kFrontCentre : kFrontLeftAndRight);
}

class MfResampler final : public Resampler {
public:
    MfResampler(std::uint32_t inputRate, std::uint32_t channels)
        : m_inputRate(inputRate)
        , m_channels(channels)
    {
    }

    HRESULT open(std::uint32_t outputRate)
    {
        ComPtr<IMFMediaType> input;
        ComPtr<IMFMediaType> output;
        HRESULT hr = m_mediaFoundation.result();
        if (SUCCEEDED(hr))
            hr = createInstance(CLSID_CResamplerMediaObject, m_transform);
        if (SUCCEEDED(hr))
            hr = makeFloatPcmMediaType(m_inputRate, m_channels, input);
        if (SUCCEEDED(hr))
            hr = makeFloatPcmMediaType(outputRate, m_channels, output);
        if (SUCCEEDED(hr))
            hr = m_transform->SetInputType(0, input.Get(), 0);
        if (SUCCEEDED(hr))
            hr = m_transform->SetOutputType(0, output.Get(), 0);
        return FAILED(hr) ? hr : beginStreaming(*m_transform.Get());
    }

    Status process(std::span<const float> samples, std::vector<float>& output) override
    {
        const std::int64_t frames = std::ssize(samples) / m_channels;
        ComPtr<IMFSample> sample;
        HRESULT hr = createSample(bytesOf(samples), durationOfFrames<Ticks>(m_inputFrames, m_inputRate),
                                  durationOfFrames<Ticks>(frames, m_inputRate), sample);
        if (SUCCEEDED(hr))
            hr = m_transform->ProcessInput(0, sample.Get(), 0);
        if (hr == MF_E_NOTACCEPTING && SUCCEEDED(hr = collectOutput(output)))
            hr = m_transform->ProcessInput(0, sample.Get(), 0);
        if (FAILED(hr))
            return toStatus(hr);
        m_inputFrames += frames;
        return toStatus(collectOutput(output));
    }

    Status drain(std::vector<float>& output) override
    {
        const HRESULT hr = requestDrain(*m_transform.Get());
        return toStatus(FAILED(hr) ? hr : collectOutput(output));
    }

private:
    HRESULT collectOutput(std::vector<float>& output)
    {
        for (std::vector<std::uint8_t> bytes;; appendValues(bytes, output)) {
            ComPtr<IMFSample> sample;
            HRESULT hr = takeOutput(*m_transform.Get(), kLeastOutputRoom, sample);
            if (SUCCEEDED(hr))
                hr = sample ? readBytes(*sample.Get(), bytes) : E_FAIL;
            if (FAILED(hr))
                return hr == MF_E_TRANSFORM_NEED_MORE_INPUT ? S_OK : hr;
            if (bytes.empty() || bytes.size() % (m_channels * sizeof(float)) != 0)
                return E_FAIL;
        }
    }

    const MediaFoundationUse m_mediaFoundation;
    const std::uint32_t m_inputRate;
    const std::uint32_t m_channels;
    ComPtr<IMFTransform> m_transform;
    std::int64_t m_inputFrames = 0;
};

class MfResamplers final : public Resamplers {
public:
    Status create(std::uint32_t inputRate, std::uint32_t outputRate, std::uint32_t channels,
                  std::unique_ptr<Resampler>& resampler) override
    {
        auto created = std::make_unique<MfResampler>(inputRate, channels);
        const HRESULT hr = created->open(outputRate);
        if (SUCCEEDED(hr))
            resampler = std::move(created);
        return toStatus(hr);
    }
};

} // namespace

Port<Resamplers>& resamplers()
{
    static Immortal<Port<Resamplers>> port(std::make_shared<MfResamplers>());
    return *port;
}

} // namespace rerovo_vuz::platform
