/*
 * Wraps a real media source, the reader it creates and the callback that the reader feeds, so that
 * faults can strike at each of these points. All the wrappers share one SourceFaults object and
 * consult it on each call, so a change reaches sources and readers that are already in use. Most
 * operations first pass enter(), which may block or fail them, and only then reach the real
 * object.
 */
#include "platform/simulated/faulty_media_source.h"

namespace rerovo_vuz::simulation {
namespace {

using namespace platform;

/// A real object with the faults that apply to it.
template <class Pointer>
class Faulty {
public:
    Faulty(Pointer real, std::shared_ptr<SourceFaults> faults)
        : m_real(std::move(real))
        , m_faults(std::move(faults))
    {
    }

protected:
    template <class Call>
    Status unlessFaulty(CaptureOperation operation, Call call)
    {
        // An injected failure means that the real call is not made at all. The step is dropped
        // here because these operations report only a status.
        const CaptureResult injected = m_faults->enter(operation);
        return injected.failed() ? injected.status : call();
    }

    Status altered(Status status, MediaType& readBack)
    {
        // Takes its own copy of the function before calling it. A read that failed is left alone,
        // since there is no type to falsify.
        if (const auto alter = m_faults->alterReadBack.get(); alter && status.succeeded())
            alter(readBack);
        return status;
    }

    const Pointer m_real;
    const std::shared_ptr<SourceFaults> m_faults;
};

class FaultyCallback final : public SampleCallback, public Faulty<std::shared_ptr<SampleCallback>> {
public:
    using Faulty::Faulty;

    void onReadSample(const Sample& real) noexcept override
    {
        // The incoming sample is const and belongs to the caller, so the changes are made to a
        // copy.
        Sample sample = real;
        // The whole sample is replaced, so nothing of the real one travels along with the failed
        // status. Holding this operation blocks the thread that delivers the sample.
        if (const CaptureResult injected = m_faults->enter(CaptureOperation::DeliverSample); injected.failed())
            sample = {.status = injected.status};
        // Comes after the injection, so the function also sees failed samples and can even turn
        // one back into a success.
        if (const auto alter = m_faults->alterSample.get())
            alter(sample);
        m_real->onReadSample(sample);
    }
};

class FaultyReader final : public SourceReader, public Faulty<std::shared_ptr<SourceReader>> {
public:
    using Faulty::Faulty;

    Status nativeType(std::size_t index, MediaType& type) override
    {
        return unlessFaulty(CaptureOperation::ReadNativeType, [&] { return m_real->nativeType(index, type); });
    }

    bool sameType(const MediaType& first, const MediaType& second) override { return m_real->sameType(first, second); }

    Status setNativeType(const MediaType& type) override
    {
        return unlessFaulty(CaptureOperation::SetNativeType, [&] { return m_real->setNativeType(type); });
    }

    CaptureResult setNv12Output(FrameSize size, FrameRate rate) override
    {
        // Unless the fault names a step, the failure is reported for setting the output type.
        const CaptureResult injected = m_faults->enter(CaptureOperation::SetNv12Output, CaptureStep::SetOutputType);
        return injected.failed() ? injected : m_real->setNv12Output(size, rate);
    }

    Status currentType(MediaType& type) override
    {
        // The alteration sits inside the guarded call, so an injected failure leaves `type` as the
        // caller passed it.
        return unlessFaulty(CaptureOperation::ReadCurrentType,
                            [&] { return altered(m_real->currentType(type), type); });
    }

    Status requestSample() override
    {
        return unlessFaulty(CaptureOperation::RequestSample, [&] { return m_real->requestSample(); });
    }

    void flush() override { m_real->flush(); }
};

class FaultySource final : public MediaSource, public Faulty<std::unique_ptr<MediaSource>> {
public:
    using Faulty::Faulty;

    CaptureResult createReader(std::shared_ptr<SampleCallback> callback, std::shared_ptr<SourceReader>& reader) override
    {
        CaptureResult result = m_faults->enter(CaptureOperation::CreateReader, CaptureStep::CreateReader);
        // The callback has to be wrapped before the real reader is created, because the reader is
        // given it here and delivers to it from then on.
        if (!result.failed())
            result = m_real->createReader(std::make_shared<FaultyCallback>(std::move(callback), m_faults), reader);
        // Only a reader that was really created is wrapped. After a failure `reader` is not
        // replaced by a wrapper.
        if (!result.failed())
            reader = std::make_shared<FaultyReader>(reader, m_faults);
        return result;
    }

    Status pinType(const MediaType& type, MediaType& actual) override
    {
        return unlessFaulty(CaptureOperation::PinType, [&] { return altered(m_real->pinType(type, actual), actual); });
    }
};

} // namespace

std::unique_ptr<MediaSource> withFaults(std::unique_ptr<MediaSource> source, std::shared_ptr<SourceFaults> faults)
{
    return std::make_unique<FaultySource>(std::move(source), std::move(faults));
}

} // namespace rerovo_vuz::simulation
