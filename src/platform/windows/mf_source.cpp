#include "platform/windows/mf_source.h"

#include <mfreadwrite.h>

namespace rerovo_vuz::platform {
namespace {

constexpr auto kVideoStream = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

static_assert(Sample::kErrorFlag == MF_SOURCE_READERF_ERROR);

Status readGuid(IMFMediaType& type, const GUID& key, Guid& value)
{
    GUID guid{};
    const HRESULT hr = type.GetGUID(key, &guid);
    value = SUCCEEDED(hr) ? fromNative(guid) : Guid();
    return toStatus(hr);
}

Status readPair(IMFMediaType& type, const GUID& key, std::uint32_t& first, std::uint32_t& second)
{
    UINT64 packed = 0;
    const HRESULT hr = type.GetUINT64(key, &packed);
    first = static_cast<std::uint32_t>(packed >> 32);
    second = static_cast<std::uint32_t>(packed);
    return toStatus(hr);
}

std::int32_t readStride(IMFMediaType& type, const Guid& layout, std::uint32_t width)
{
    if (UINT32 stated = 0; SUCCEEDED(type.GetUINT32(MF_MT_DEFAULT_STRIDE, &stated)))
        return static_cast<std::int32_t>(stated);
    LONG usual = 0;
    return SUCCEEDED(MFGetStrideForBitmapInfoHeader(layout.data1, width, &usual)) ? usual : 0;
}

/// Describes the type that `get(&native)` fetches.
Status fetchType(MediaType& type, auto get)
{
    ComPtr<IMFMediaType> fetched;
    if (const HRESULT hr = get(fetched.GetAddressOf()); FAILED(hr))
        return toStatus(hr);

    IMFMediaType& native = *fetched.Get();
    type.read.major = readGuid(native, MF_MT_MAJOR_TYPE, type.major);
    type.read.size = readPair(native, MF_MT_FRAME_SIZE, type.size.width, type.size.height);
    type.read.rate = readPair(native, MF_MT_FRAME_RATE, type.rate.numerator, type.rate.denominator);
    type.read.subtype = readGuid(native, MF_MT_SUBTYPE, type.subtype);
    type.stride = readStride(native, type.subtype, type.size.width);
    type.native = shareNative(std::move(fetched));
    return status::kOk;
}

class SampleBuffer final : public MediaBuffer {
public:
    explicit SampleBuffer(IMFSample* sample)
        : m_sample(sample)
        , m_conversion(sample->ConvertToContiguousBuffer(&m_buffer))
    {
    }

    Status lock(std::span<const std::uint8_t>& bytes) override
    {
        BYTE* data = nullptr;
        DWORD length = 0;
        const HRESULT hr = FAILED(m_conversion) ? m_conversion : m_buffer->Lock(&data, nullptr, &length);
        if (SUCCEEDED(hr))
            bytes = {data, length};
        return toStatus(hr);
    }

    void unlock() override { m_buffer->Unlock(); }

private:
    /// A sample that is let go returns to its pool, and its buffer is filled again whoever still holds that.
    const ComPtr<IMFSample> m_sample;
    ComPtr<IMFMediaBuffer> m_buffer;
    const HRESULT m_conversion;
};

class ReaderCallback final : public ComObject<IMFSourceReaderCallback> {
public:
    explicit ReaderCallback(std::shared_ptr<SampleCallback> callback)
        : m_callback(std::move(callback))
    {
    }

    STDMETHODIMP OnReadSample(HRESULT hr, DWORD stream, DWORD flags, LONGLONG timestamp, IMFSample* native) override
    {
        Sample sample{toStatus(hr), stream, flags, Ticks(timestamp)};
        try {
            if (native)
                sample.buffer = std::make_shared<SampleBuffer>(native);
        } catch (const std::bad_alloc&) {
            // The picture is lost, but the request has to be answered or no other would follow.
        }
        // A copy, because the callback may destroy the reader, and this object with it.
        std::shared_ptr(m_callback)->onReadSample(sample);
        return S_OK;
    }

    STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

private:
    const std::shared_ptr<SampleCallback> m_callback;
};

class MfSourceReader final : public SourceReader {
public:
    explicit MfSourceReader(ComPtr<IMFSourceReader> reader)
        : m_reader(std::move(reader))
    {
    }

    Status nativeType(std::size_t index, MediaType& type) override
    {
        return fetchType(type, [&](IMFMediaType** native) {
            return m_reader->GetNativeMediaType(kVideoStream, static_cast<DWORD>(index), native);
        });
    }

    bool sameType(const MediaType& first, const MediaType& second) override
    {
        auto* one = borrowNative<IMFMediaType>(first.native);
        auto* other = borrowNative<IMFMediaType>(second.native);
        BOOL equal = FALSE;
        return one && other && SUCCEEDED(one->Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &equal)) && equal;
    }

    Status setNativeType(const MediaType& type) override
    {
        return type.native ? select(borrowNative<IMFMediaType>(type.native)) : status::kNullPointer;
    }

    CaptureResult setNv12Output(FrameSize size, FrameRate rate) override
    {
        ComPtr<IMFMediaType> type;
        if (const HRESULT hr = MFCreateMediaType(&type); FAILED(hr))
            return {toStatus(hr), CaptureStep::CreateOutputType};
        const HRESULT hr =
            setAttributes(*type.Get(), {{MF_MT_MAJOR_TYPE, MFMediaType_Video},
                                        {MF_MT_SUBTYPE, MFVideoFormat_NV12},
                                        {MF_MT_FRAME_SIZE, NumberPair{size.width, size.height}},
                                        {MF_MT_FRAME_RATE, NumberPair{rate.numerator, rate.denominator}}});
        if (FAILED(hr))
            return {toStatus(hr), CaptureStep::ConfigureOutputType};
        return {select(type.Get()), CaptureStep::SetOutputType};
    }

    Status currentType(MediaType& type) override
    {
        return fetchType(type,
                         [&](IMFMediaType** native) { return m_reader->GetCurrentMediaType(kVideoStream, native); });
    }

    Status requestSample() override
    {
        // The system's reader would start again after a flush.
        if (m_flushed)
            return status::kShutdown;
        return toStatus(m_reader->ReadSample(kVideoStream, 0, nullptr, nullptr, nullptr, nullptr));
    }

    void flush() override
    {
        m_flushed = true;
        m_reader->Flush(kVideoStream);
    }

private:
    Status select(IMFMediaType* type) { return toStatus(m_reader->SetCurrentMediaType(kVideoStream, nullptr, type)); }

    const ComPtr<IMFSourceReader> m_reader;
    std::atomic<bool> m_flushed = false;
};

HRESULT findFirstVideoStream(IMFMediaSource& source, ComPtr<IMFMediaTypeHandler>& handler)
{
    ComPtr<IMFPresentationDescriptor> presentation;
    DWORD count = 0;
    HRESULT hr = source.CreatePresentationDescriptor(&presentation);
    if (SUCCEEDED(hr))
        hr = presentation->GetStreamDescriptorCount(&count);

    for (DWORD index = 0; SUCCEEDED(hr) && index < count; ++index) {
        ComPtr<IMFStreamDescriptor> stream;
        BOOL selected = FALSE;
        GUID major{};
        hr = presentation->GetStreamDescriptorByIndex(index, &selected, &stream);
        if (SUCCEEDED(hr) && SUCCEEDED(stream->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf()))
            && SUCCEEDED(handler->GetMajorType(&major)) && major == MFMediaType_Video)
            return S_OK;
    }
    return FAILED(hr) ? hr : MF_E_INVALIDSTREAMNUMBER;
}

class MfMediaSource final : public MediaSource {
public:
    explicit MfMediaSource(ComPtr<IMFMediaSource> source)
        : m_source(std::move(source))
    {
    }
    MfMediaSource(const MfMediaSource&) = delete;
    MfMediaSource& operator=(const MfMediaSource&) = delete;
    ~MfMediaSource() override { m_source->Shutdown(); }

    CaptureResult createReader(std::shared_ptr<SampleCallback> callback, std::shared_ptr<SourceReader>& reader) override
    {
        ComPtr<IMFAttributes> options;
        if (const HRESULT hr = MFCreateAttributes(&options, 2); FAILED(hr))
            return {toStatus(hr), CaptureStep::CreateReaderOptions};
        const auto relay = makeComObject<ReaderCallback>(std::move(callback));
        if (const HRESULT hr = options->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, relay.Get()); FAILED(hr))
            return {toStatus(hr), CaptureStep::SetReaderCallback};
        if (const HRESULT hr = options->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE); FAILED(hr))
            return {toStatus(hr), CaptureStep::EnableHardwareTransforms};

        ComPtr<IMFSourceReader> native;
        if (const HRESULT hr = MFCreateSourceReaderFromMediaSource(m_source.Get(), options.Get(), &native); FAILED(hr))
            return {toStatus(hr), CaptureStep::CreateReader};
        reader = std::make_shared<MfSourceReader>(std::move(native));
        return {};
    }

    Status pinType(const MediaType& type, MediaType& actual) override
    {
        if (!type.native)
            return status::kNullPointer;
        ComPtr<IMFMediaTypeHandler> handler;
        HRESULT hr = findFirstVideoStream(*m_source.Get(), handler);
        if (SUCCEEDED(hr))
            hr = handler->SetCurrentMediaType(borrowNative<IMFMediaType>(type.native));
        if (FAILED(hr))
            return toStatus(hr);
        return fetchType(actual, [&](IMFMediaType** native) { return handler->GetCurrentMediaType(native); });
    }

private:
    const ComPtr<IMFMediaSource> m_source;
};

} // namespace

std::unique_ptr<MediaSource> adoptMediaSource(ComPtr<IMFMediaSource> source)
{
    return std::make_unique<MfMediaSource>(std::move(source));
}

} // namespace rerovo_vuz::platform
