#include "base/immortal.h"
#include "platform/windows/mf_h264_transform.h"

namespace rerovo_vuz::platform {
namespace {

// MinGW's headers have neither MFT_ENUM_ADAPTER_LUID nor MFTEnum2.
constexpr GUID kAdapterLuidKey{0x1D39518C, 0xE220, 0x4DA8, {0xA0, 0x7F, 0xBA, 0x17, 0x25, 0x52, 0xD6, 0xB1}};
using EnumerateWithAttributes = HRESULT WINAPI(GUID, UINT32, const MFT_REGISTER_TYPE_INFO*,
                                               const MFT_REGISTER_TYPE_INFO*, IMFAttributes*, IMFActivate***, UINT32*);

/// `more` is what `enumerate` takes between the types and the list.
HRESULT listEncoders(Activators& encoders, UINT32 kind, auto enumerate, auto... more)
{
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    return listActivators(encoders, [&](auto... list) {
        return enumerate(MFT_CATEGORY_VIDEO_ENCODER, kind | MFT_ENUM_FLAG_SORTANDFILTER, &input, &output, more...,
                         list...);
    });
}

HRESULT listEncodersOf(const GraphicsAdapter& adapter, Activators& encoders)
{
    static const auto enumerate = systemFunction<EnumerateWithAttributes>(L"mfplat.dll", "MFTEnum2");
    if (!enumerate)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);

    ComPtr<IMFAttributes> query;
    HRESULT hr = MFCreateAttributes(&query, 1);
    if (SUCCEEDED(hr))
        hr = query->SetBlob(kAdapterLuidKey, reinterpret_cast<const UINT8*>(&adapter.luid), sizeof adapter.luid);
    return FAILED(hr) ? hr : listEncoders(encoders, MFT_ENUM_FLAG_HARDWARE, enumerate, query.Get());
}

OpenedH264Transform openOn(const GraphicsAdapter* adapter, const H264Settings& settings)
{
    Activators encoders;
    const HRESULT hr =
        adapter ? listEncodersOf(*adapter, encoders) : listEncoders(encoders, MFT_ENUM_FLAG_SYNCMFT, MFTEnumEx);
    return FAILED(hr) ? OpenedH264Transform{toStatus(hr)} : openFirstH264Transform(encoders, adapter, settings);
}

OpenedH264Transform openOnAnyAdapter(const H264Settings& settings)
{
    std::vector<GraphicsAdapter> adapters;
    OpenedH264Transform opened{toStatus(openGraphicsAdapters(adapters))};
    for (const GraphicsAdapter& adapter : adapters) {
        const std::uint32_t earlier = opened.candidates;
        opened = openOn(&adapter, settings);
        opened.candidates += earlier;
        if (opened.transform)
            break;
    }
    return opened;
}

class MfH264Encoders final : public H264Encoders {
public:
    Status countHardwareEncoders(std::uint32_t& count) override
    {
        Activators encoders;
        const HRESULT hr = listEncoders(encoders, MFT_ENUM_FLAG_HARDWARE, MFTEnumEx);
        count = static_cast<std::uint32_t>(encoders.size());
        return toStatus(hr);
    }

    OpenedH264Transform open(EncoderKind kind, const H264Settings& settings) override
    {
        return kind == EncoderKind::Hardware ? openOnAnyAdapter(settings) : openOn(nullptr, settings);
    }
};

} // namespace

Port<H264Encoders>& h264Encoders()
{
    static Immortal<Port<H264Encoders>> port(std::make_shared<MfH264Encoders>());
    return *port;
}

} // namespace rerovo_vuz::platform
