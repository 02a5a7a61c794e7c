#include "base/immortal.h"
#include "platform/mp4_writers.h"
#include "platform/windows/direct3d.h"

#include <mfreadwrite.h>

namespace rerovo_vuz::platform {
namespace {

/// A stream whose input type is its output type is only multiplexed, not encoded.
class SinkWriter final : public Mp4Writer {
public:
    /// Notes in `opened` how far it has come.
    HRESULT open(const std::string& path, IMFMediaType* video, OpenedMp4Writer& opened)
    {
        HRESULT hr = S_OK;
        const auto failsAt = [&](WriterStep step, HRESULT result) {
            opened.failedStep = step;
            hr = result;
            return FAILED(result);
        };

        ComPtr<IMFAttributes> options;
        if (failsAt(WriterStep::CreateAttributes, MFCreateAttributes(&options, 4))
            || failsAt(WriterStep::ConfigureAttributes, configure(*options.Get())))
            return hr;
        opened.deviceManager = toStatus(offerDevice(*options.Get()));

        const std::wstring name = utf8ToWide(path);
        ComPtr<IMFByteStream> file;
        ComPtr<IMFMediaType> output;
        ComPtr<IMFMediaType> input;
        if (failsAt(WriterStep::CreateWriter, createFile(name, file)))
            return hr;
        // A byte stream has no handle to tell the file by, so the recording asks for it by name.
        opened.createdFile = true;
        if (failsAt(WriterStep::CreateWriter,
                    MFCreateSinkWriterFromURL(name.c_str(), file.Get(), options.Get(), &m_writer))
            || failsAt(WriterStep::CreateOutputType, MFCreateMediaType(&output))
            || failsAt(WriterStep::ConfigureOutputType, video ? video->CopyAllItems(output.Get()) : E_POINTER)
            || failsAt(WriterStep::AddVideoStream, m_writer->AddStream(output.Get(), &m_videoStream))
            || failsAt(WriterStep::CreateInputType, MFCreateMediaType(&input))
            || failsAt(WriterStep::SetInputType, video->CopyAllItems(input.Get()))
            || failsAt(WriterStep::SetInputType, m_writer->SetInputMediaType(m_videoStream, input.Get(), nullptr)))
            return hr;
        return S_OK;
    }

    Status addAudioStream(const AacFormat& format) override
    {
        auto* type = borrowNative<IMFMediaType>(format.native);
        if (!type)
            return status::kNullPointer;
        const HRESULT hr = m_writer->AddStream(type, &m_audioStream);
        return toStatus(FAILED(hr) ? hr : m_writer->SetInputMediaType(m_audioStream, type, nullptr));
    }

    Status beginWriting() override { return toStatus(m_writer->BeginWriting()); }

    WriterInspection inspectVideoStream() override
    {
        ComPtr<IMFSinkWriterEx> inspectable;
        if (FAILED(m_writer.As(&inspectable)))
            return {};
        for (DWORD index = 0;; ++index) {
            GUID category{};
            ComPtr<IMFTransform> transform;
            if (FAILED(inspectable->GetTransformForStream(m_videoStream, index, &category, &transform)))
                return {.inspected = true};
            if (category == MFT_CATEGORY_VIDEO_ENCODER)
                return {.inspected = true, .foundEncoder = true};
        }
    }

    Status writeVideo(const EncodedSample& sample) override { return write(m_videoStream, sample); }
    Status writeAudio(const EncodedSample& sample) override { return write(m_audioStream, sample); }

    Status finalize() override
    {
        // The file stays open for as long as the system's writer lives.
        const ComPtr<IMFSinkWriter> writer = std::exchange(m_writer, nullptr);
        return writer ? toStatus(writer->Finalize()) : status::kNotInitialized;
    }

    /// Nobody else may write to the file while the system's writer has it open.
    Status verifyFile() override { return status::kOk; }

private:
    static constexpr auto kNoStream = static_cast<DWORD>(MF_SINK_WRITER_INVALID_STREAM_INDEX);

    /// Left to itself the writer would replace whatever has the name.
    static HRESULT createFile(const std::wstring& name, ComPtr<IMFByteStream>& file)
    {
        const HRESULT hr =
            MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_FAIL_IF_EXIST, MF_FILEFLAGS_NONE, name.c_str(), &file);
        if (hr != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) && hr != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
            return hr;

        // A name that is merely taken can be given up for another; a writer's file must be left to its writer.
        const Handle probe = adoptFileHandle(CreateFileW(name.c_str(), GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        const bool held = !probe && GetLastError() == ERROR_SHARING_VIOLATION;
        return HRESULT_FROM_WIN32(held ? ERROR_SHARING_VIOLATION : ERROR_ALREADY_EXISTS);
    }

    static HRESULT configure(IMFAttributes& options)
    {
        // Left to itself the writer would choose the container by the suffix.
        return setAttributes(options, {{MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, 1U},
                                       {MF_SINK_WRITER_DISABLE_THROTTLING, 1U},
                                       {MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_MPEG4}});
    }

    HRESULT offerDevice(IMFAttributes& options)
    {
        VideoDevice video;
        HRESULT hr = createVideoDevice(nullptr, video);
        if (SUCCEEDED(hr))
            hr = options.SetUnknown(MF_SINK_WRITER_D3D_MANAGER, video.manager.Get());
        if (SUCCEEDED(hr))
            m_video = std::move(video);
        return hr;
    }

    /// The encoder's own sample is written, because its attributes tell the key frames.
    Status write(DWORD stream, const EncodedSample& sample)
    {
        auto* native = borrowNative<IMFSample>(sample.native);
        if (!native)
            return status::kNullPointer;
        if (!m_writer)
            return status::kNotInitialized;
        HRESULT hr = native->SetSampleTime(sample.time.count());
        if (SUCCEEDED(hr))
            hr = native->SetSampleDuration(sample.duration.count());
        return toStatus(FAILED(hr) ? hr : m_writer->WriteSample(stream, native));
    }

    VideoDevice m_video;
    ComPtr<IMFSinkWriter> m_writer;
    DWORD m_videoStream = kNoStream;
    DWORD m_audioStream = kNoStream;
};

class MfMp4Writers final : public Mp4Writers {
public:
    OpenedMp4Writer open(const std::string& path, const H264Format& video) override
    {
        OpenedMp4Writer opened;
        auto writer = std::make_unique<SinkWriter>();
        opened.status = toStatus(writer->open(path, borrowNative<IMFMediaType>(video.native), opened));
        if (opened.status.succeeded())
            opened.writer = std::move(writer);
        return opened;
    }
};

} // namespace

Port<Mp4Writers>& mp4Writers()
{
    static Immortal<Port<Mp4Writers>> port(std::make_shared<MfMp4Writers>());
    return *port;
}

} // namespace rerovo_vuz::platform
