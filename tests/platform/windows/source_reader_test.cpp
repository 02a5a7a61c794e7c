/*
 * Reads from a pretended camera through the real source reader of Media Foundation.
 * `CountingCamera` owns one `CountingStream`, which offers five native types and answers each
 * request with a numbered picture; `SampleInbox` passes the samples to the test. The number is in
 * the bytes and in the time of a picture, so a lost, repeated or overwritten one shows. The
 * fixture adopts the camera and creates the reader before each test.
 */
#include "platform/port_test.h"
#include "platform/windows/com_doubles.h"
#include "platform/windows/mf_source.h"

#include <algorithm>
#include <array>

namespace rerovo_vuz::platform {
namespace {

constexpr FrameSize kSize{64, 48};
constexpr FrameRate kRate{30'000, 1001};
// 1001 / 30,000 of a second in units of 100 ns, rounded up from 333,666.67.
constexpr Ticks kFrameTime{333'667};

ComPtr<IMFMediaType> videoType(const Guid& layout)
{
    ComPtr<IMFMediaType> type;
    createMediaType({{MF_MT_MAJOR_TYPE, MFMediaType_Video},
                     {MF_MT_SUBTYPE, toNative(layout)},
                     {MF_MT_FRAME_SIZE, NumberPair{kSize.width, kSize.height}},
                     {MF_MT_FRAME_RATE, NumberPair{kRate.numerator, kRate.denominator}}},
                    type);
    return type;
}

/// Its nth picture has the value n in every byte.
class CountingStream final : public test::EventSender<IMFMediaStream> {
public:
    explicit CountingStream(IMFMediaSource& source)
        : m_source(source)
    {
        // The order matters, as the tests use the indexes: 1 and 2 are equal but separate objects,
        // 3 gets an unusual stride, and 4 loses its frame rate.
        const std::array types{videoType(subtype::kYuy2), videoType(subtype::kNv12), videoType(subtype::kNv12),
                               videoType(subtype::kRgb24), videoType(subtype::kUyvy)};
        // Negative for a picture stored from the bottom up, and longer than the packed 64 * 3 =
        // 192. The attribute is unsigned, so the cast keeps the bits of the sign.
        types[3]->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-200));
        types[4]->DeleteItem(MF_MT_FRAME_RATE);
        std::array list{types[0].Get(), types[1].Get(), types[2].Get(), types[3].Get(), types[4].Get()};
        MFCreateStreamDescriptor(0, static_cast<DWORD>(list.size()), list.data(), &descriptor);
        descriptor->GetMediaTypeHandler(&handler);
        handler->SetCurrentMediaType(list[0]);
    }

    STDMETHODIMP GetMediaSource(IMFMediaSource** source) override { return m_source.QueryInterface(source); }
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** result) override { return descriptor.CopyTo(result); }

    STDMETHODIMP RequestSample(IUnknown*) override
    {
        // The count goes up first, so the first picture is full of ones and has the time 1 *
        // 333,667. The size, 64 * 48 * 3 / 2 = 4,608 bytes, is that of NV12.
        const std::vector<std::uint8_t> picture(kSize.width * kSize.height * 3 / 2, ++m_count);
        ComPtr<IMFSample> sample;
        createSample(picture, m_count * kFrameTime, kFrameTime, sample);
        return sendObject(MEMediaSample, sample.Get());
    }

    ComPtr<IMFStreamDescriptor> descriptor;
    ComPtr<IMFMediaTypeHandler> handler;

private:
    // Not a counted reference: the camera owns the stream, and a pair that held each other would
    // never be freed.
    IMFMediaSource& m_source;
    std::uint8_t m_count = 0;
};

class CountingCamera final : public test::EventSender<IMFMediaSource> {
public:
    STDMETHODIMP GetCharacteristics(DWORD* characteristics) override
    {
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }

    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** presentation) override
    {
        const HRESULT hr = MFCreatePresentationDescriptor(1, stream->descriptor.GetAddressOf(), presentation);
        // The stream is selected here, so a reader gets it without choosing.
        return FAILED(hr) ? hr : (*presentation)->SelectStream(0);
    }

    STDMETHODIMP Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override
    {
        // The stream is announced first, because nobody can listen to its events before knowing of
        // it.
        sendObject(MENewStream, stream.Get());
        stream->send(MEStreamStarted);
        return send(MESourceStarted);
    }

    STDMETHODIMP Stop() override { return send(MESourceStopped); }
    STDMETHODIMP Pause() override { return MF_E_INVALID_STATE_TRANSITION; }

    STDMETHODIMP Shutdown() override
    {
        isShutDown = true;
        // Both queues are shut down, so that nobody is left waiting on either.
        stream->stopSending();
        return stopSending();
    }

    // The camera is still being built here, which is fine as long as the stream's constructor only
    // stores the reference.
    const ComPtr<CountingStream> stream = makeComObject<CountingStream>(*this);
    std::atomic<bool> isShutDown = false;
};

struct SampleInbox final : SampleCallback, test::Inbox<Sample> {
    void onReadSample(const Sample& sample) noexcept override { put(sample); }
};

class SourceReaderTest : public test::MediaTest {
protected:
    void SetUp() override { ASSERT_EQ(source->createReader(samples, reader).status, status::kOk); }

    MediaType nativeType(std::size_t index) const
    {
        MediaType type;
        EXPECT_EQ(reader->nativeType(index, type), status::kOk);
        return type;
    }

    // The test keeps its own reference, so `isShutDown` can be read after the source is gone.
    const ComPtr<CountingCamera> camera = makeComObject<CountingCamera>();
    const std::shared_ptr<SampleInbox> samples = std::make_shared<SampleInbox>();
    std::unique_ptr<MediaSource> source = adoptMediaSource(camera.Get());
    std::shared_ptr<SourceReader> reader;
};

TEST_F(SourceReaderTest, DescribesNativeTypesAndWhatTheyLack)
{
    MediaType first = nativeType(0);
    // The expected value has no native object, so this one is dropped before they are compared.
    first.native.reset();
    // A packed row of YUY2 takes 64 * 2 = 128 bytes.
    EXPECT_EQ(first, (MediaType{.subtype = subtype::kYuy2, .size = kSize, .rate = kRate, .stride = 128}));
    EXPECT_EQ(nativeType(3).stride, -200);
    // A missing rate does not fail the whole type: its own status tells of it, and the rate reads
    // 0/0.
    EXPECT_EQ(nativeType(4).read.rate, toStatus(MF_E_ATTRIBUTENOTFOUND));
    EXPECT_EQ(nativeType(4).rate, (FrameRate{0, 0}));
    EXPECT_EQ(reader->nativeType(5, first), status::kNoMoreTypes);

    // Equal by content, since the two are separate objects.
    EXPECT_TRUE(reader->sameType(nativeType(1), nativeType(2)));
    EXPECT_FALSE(reader->sameType(nativeType(0), nativeType(1)));
}

TEST_F(SourceReaderTest, DeliversThePinnedTypeInBuffersThatOutliveTheCamera)
{
    MediaType actual;
    ASSERT_EQ(source->pinType(nativeType(1), actual), status::kOk);
    EXPECT_EQ(actual.subtype, subtype::kNv12);
    ASSERT_EQ(reader->setNativeType(nativeType(1)), status::kOk);
    ASSERT_EQ(reader->setNv12Output(kSize, kRate).status, status::kOk);
    ASSERT_EQ(reader->currentType(actual), status::kOk);
    EXPECT_EQ(actual.subtype, subtype::kNv12);

    std::vector<Sample> delivered;
    // One request brings one picture. Keeping all three shows that a later one does not overwrite
    // an earlier one's buffer.
    while (delivered.size() < 3) {
        ASSERT_EQ(reader->requestSample(), status::kOk);
        delivered.push_back(samples->take());
    }
    reader->flush();
    EXPECT_TRUE(reader->requestSample().failed());
    // Destroying the source shuts the camera down even while the reader still exists.
    source.reset();
    EXPECT_TRUE(camera->isShutDown);
    reader.reset();

    for (std::uint8_t number = 0; const Sample& sample : delivered) {
        ASSERT_TRUE(sample.buffer);
        // Moves on to this picture's number, which the count of bytes below uses too.
        EXPECT_EQ(sample.timestamp, ++number * kFrameTime);
        const BufferLock lock(*sample.buffer);
        // 64 * 72 is 4,608, the whole NV12 picture, so not one byte may differ.
        EXPECT_EQ(std::ranges::count(lock.bytes(), number), 64 * 72);
    }
}

TEST_F(SourceReaderTest, NamesTheStepWhenNothingConvertsToNv12)
{
    // The camera gives 64x48, and no conversion leads from there to 2x2.
    const CaptureResult result = reader->setNv12Output({2, 2}, kRate);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(result.step, CaptureStep::SetOutputType);
}

} // namespace
} // namespace rerovo_vuz::platform
