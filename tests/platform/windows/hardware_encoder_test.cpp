/*
 * Runs the H.264 transform against a pretended hardware encoder. `open` intercepts the creation of
 * a system encoder and wraps it in an `EchoingCard`, whose events then drive the transform. The
 * test answers the events in turn: input, a change of type, output, drain and an error. Both sides
 * share one set of attributes, so a test can take a capability away before it calls `open`.
 */
#include "platform/port_test.h"
#include "platform/windows/com_doubles.h"
#include "platform/windows/mf_h264_transform.h"
#include "platform/windows/system_encoder.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::platform {
namespace {

/// Keeps to the rules of a graphics card's encoder: it is driven by events, brings its own samples, and changes its
/// output type before the first. What it gives is what it took.
class EchoingCard final : public test::SystemEncoder {
public:
    EchoingCard(ComPtr<IMFTransform> real, ComPtr<IMFAttributes> attributes)
        : SystemEncoder(std::move(real))
        , m_attributes(std::move(attributes))
    {
    }

    STDMETHODIMP QueryInterface(REFIID id, void** object) override
    {
        // The events live in an object of their own, which answers for that interface; the real
        // encoder's wrapper answers for the others.
        return id == __uuidof(IMFMediaEventGenerator) ? events->QueryInterface(id, object)
                                                      : SystemEncoder::QueryInterface(id, object);
    }

    STDMETHODIMP GetAttributes(IMFAttributes** attributes) override { return m_attributes.CopyTo(attributes); }

    // With this flag the caller must not bring a sample, and `ProcessOutput` below refuses one.
    STDMETHODIMP GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* stream) override
    {
        *stream = {.dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES};
        return S_OK;
    }

    STDMETHODIMP GetOutputAvailableType(DWORD, DWORD, IMFMediaType** type) override
    {
        return GetOutputCurrentType(0, type);
    }

    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override
    {
        // An asynchronous transform stays locked until its user sets this attribute, so a caller
        // that forgets it gets no further than its first message. Refused messages are not
        // recorded.
        if (UINT32 unlocked = 0; FAILED(m_attributes->GetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, &unlocked)))
            return MF_E_TRANSFORM_ASYNC_LOCKED;
        messages.push_back(message);
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM)
            return events->send(METransformNeedInput);
        // Nothing is held back for later pictures, so a drain is complete as soon as it is asked
        // for.
        return message == MFT_MESSAGE_COMMAND_DRAIN ? events->send(METransformDrainComplete) : S_OK;
    }

    STDMETHODIMP ProcessInput(DWORD, IMFSample* sample, DWORD) override
    {
        m_held = sample;
        // The transform must pass over this event: the test expects `HaveOutput` as the next one
        // to reach its listener.
        events->send(METransformMarker);
        return events->send(METransformHaveOutput);
    }

    STDMETHODIMP ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* output, DWORD*) override
    {
        // True only at the first call. It keeps the held sample and announces output once more,
        // because a caller driven by events would otherwise not ask again.
        if (!std::exchange(m_changedType, true)) {
            events->send(METransformHaveOutput);
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        if (output->pSample)
            return E_INVALIDARG;
        // Hands the reference over to the caller and leaves the card empty-handed.
        output->pSample = m_held.Detach();
        return S_OK;
    }

    const ComPtr<test::EventSender<IMFMediaEventGenerator>> events =
        makeComObject<test::EventSender<IMFMediaEventGenerator>>();
    std::vector<MFT_MESSAGE_TYPE> messages;

private:
    const ComPtr<IMFAttributes> m_attributes;
    ComPtr<IMFSample> m_held;
    bool m_changedType = false;
};

class HardwareEncoderTest : public test::MediaTest {
protected:
    HardwareEncoderTest()
    {
        MFCreateAttributes(&attributes, 3);
        // What a graphics card's encoder says of itself. The card returns this very object, so
        // later changes to it show.
        setAttributes(*attributes.Get(), {{MF_TRANSFORM_ASYNC, 1U}, {MF_SA_D3D11_AWARE, 1U}});
    }

    OpenedH264Transform open()
    {
        // Lasts until `open` returns, so that it covers both the listing and the creation of the
        // encoder.
        const test::EncoderInterception interception([&](ComPtr<IMFTransform> real) {
            card = makeComObject<EchoingCard>(std::move(real), attributes);
            return ComPtr<IMFTransform>(card.Get());
        });
        const MFT_REGISTER_TYPE_INFO h264{MFMediaType_Video, MFVideoFormat_H264};
        Activators encoders;
        listActivators(encoders, [&](auto... list) {
            // Lists synchronous encoders, which need no graphics card; the attributes make the
            // wrapped one pass for asynchronous.
            return MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT, nullptr, &h264, list...);
        });
        const GraphicsAdapter adapter{.luid = {.LowPart = 2, .HighPart = 1}};
        return openFirstH264Transform(encoders, &adapter, test::kSmallVideo);
    }

    ComPtr<IMFAttributes> attributes;
    // A reference of the test's own, so that the card can be asked about its messages after the
    // transform is gone.
    ComPtr<EchoingCard> card;
};

TEST_F(HardwareEncoderTest, IsDrivenByItsEventsUntilOneFails)
{
    OpenedH264Transform opened = open();
    ASSERT_EQ(opened.status, status::kOk);
    // The high part goes above the low 32 bits: 1 * 2^32 + 2.
    EXPECT_EQ(opened.identity.adapterLuid, 0x1'0000'0002U);
    H264Transform& transform = *opened.transform;
    // The listener shares ownership of the inbox, so an event that comes late still finds it.
    const auto events = std::make_shared<test::Inbox<TransformEvent>>();
    ASSERT_EQ(transform.listen([events](TransformEvent event) { events->put(event); }), status::kOk);

    EncodedSample unit;
    ASSERT_EQ(events->take().type, TransformEvent::NeedInput);
    ASSERT_EQ(transform.processInput(test::greyPicture(7)), status::kOk);
    ASSERT_EQ(events->take().type, TransformEvent::HaveOutput);
    ASSERT_EQ(transform.processOutput(unit), status::kStreamChange);
    ASSERT_EQ(events->take().type, TransformEvent::HaveOutput);
    ASSERT_EQ(transform.processOutput(unit), status::kOk);
    EXPECT_EQ(unit.time, test::greyPicture(7).time);
    // Every byte of picture 7 is 100 + 7, and 320 * 360 is the size of an NV12 picture of 320x240.
    // The bytes come back as they went in, because the card echoes them.
    EXPECT_TRUE(unit.bytes == std::vector<std::uint8_t>(320 * 360, 107));

    ASSERT_EQ(transform.beginDrain(), status::kOk);
    EXPECT_EQ(events->take().type, TransformEvent::DrainComplete);
    card->events->send(MEError, DXGI_ERROR_DEVICE_REMOVED);
    // An error event reaches the listener as its failed status.
    EXPECT_EQ(events->take().status, toStatus(DXGI_ERROR_DEVICE_REMOVED));

    // Must come before the comparison, which includes the messages sent as the transform is taken
    // down.
    opened.transform.reset();
    EXPECT_THAT(card->messages, testing::ElementsAre(MFT_MESSAGE_SET_D3D_MANAGER, MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
                                                     MFT_MESSAGE_NOTIFY_START_OF_STREAM,
                                                     MFT_MESSAGE_NOTIFY_END_OF_STREAM, MFT_MESSAGE_COMMAND_DRAIN,
                                                     MFT_MESSAGE_COMMAND_FLUSH, MFT_MESSAGE_NOTIFY_END_STREAMING));
}

TEST_F(HardwareEncoderTest, IsRefusedUnlessAsynchronousAndAwareOfDirect3D11)
{
    attributes->SetUINT32(MF_SA_D3D11_AWARE, 0);
    EXPECT_EQ(open().status, toStatus(MF_E_UNSUPPORTED_D3D_TYPE));

    attributes->SetUINT32(MF_TRANSFORM_ASYNC, 0);
    const OpenedH264Transform opened = open();
    // Both capabilities are missing by now, since the first change still stands, and the lack of
    // asynchrony is the one reported.
    EXPECT_EQ(opened.status, toStatus(MF_E_INVALIDREQUEST));
    // An encoder was found and tried, so the refusal does not come from an empty list.
    EXPECT_GE(opened.candidates, 1U);
    EXPECT_FALSE(opened.transform);
}

} // namespace
} // namespace rerovo_vuz::platform
