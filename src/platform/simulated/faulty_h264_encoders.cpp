/*
 * Opens the real software encoder for both kinds and wraps it in layers. FaultyTransform sits
 * directly on the real one and injects failures. For the hardware kind, EventDrivenTransform goes
 * around that and turns the call-and-answer style into requests and announcements. The faults are
 * copied when an encoder is opened, so each transform counts its samples and uses up its one-time
 * faults on its own.
 */
#include "platform/simulated/faulty_h264_encoders.h"

#include <deque>

namespace rerovo_vuz::simulation {

using namespace platform;

namespace {

class FaultyTransform final : public H264Transform {
public:
    FaultyTransform(std::unique_ptr<H264Transform> real, H264Faults faults)
        : m_real(std::move(real))
        , m_faults(std::move(faults))
    {
    }

    Status listen(EventHandler handler) override { return m_real->listen(std::move(handler)); }

    Status processInput(const RawVideoSample& sample) override
    {
        // The number advances with each call of the hook, so an input that the hook refuses still
        // uses one up.
        const Status fault = m_faults.beforeInput ? m_faults.beforeInput(m_inputs++) : status::kOk;
        return fault.failed() ? fault : m_real->processInput(sample);
    }

    Status processOutput(EncodedSample& sample) override
    {
        // Resets the flag as it reads it, so this happens once per transform. The real encoder is
        // not asked on that call, and its output stays there for the next one.
        if (std::exchange(m_faults.changesStream, false))
            return status::kStreamChange;
        const Status result = m_real->processOutput(sample);
        // The hook sees only outputs that the real encoder delivered, so calls that merely ask for
        // more input do not advance the number. Its status replaces the real one.
        return result.succeeded() && m_faults.afterOutput ? m_faults.afterOutput(m_outputs++, sample) : result;
    }

    Status beginDrain() override { return m_faults.beginDrain.failed() ? m_faults.beginDrain : m_real->beginDrain(); }

    Status outputFormat(H264Format& format) override
    {
        return m_faults.outputFormat.failed() ? m_faults.outputFormat : m_real->outputFormat(format);
    }

private:
    std::unique_ptr<H264Transform> m_real;
    H264Faults m_faults;
    std::uint64_t m_inputs = 0;
    std::uint64_t m_outputs = 0;
};

/// Makes a software transform behave like hardware: it asks for its inputs, announces its outputs, keeps a picture
/// back until the next one or the drain comes, and fails every call that it has not invited.
class EventDrivenTransform final : public H264Transform {
public:
    EventDrivenTransform(std::unique_ptr<H264Transform> software, bool neverDrains)
        : m_software(std::move(software))
        , m_neverDrains(neverDrains)
    {
    }

    Status listen(EventHandler handler) override
    {
        // Has to be stored before the loop, since requestInput() calls it at once, while listen()
        // is still running.
        m_handler = std::move(handler);
        for (int request = 0; request < kInputsRequestedAhead; ++request)
            requestInput();
        return status::kOk;
    }

    Status processInput(const RawVideoSample& sample) override
    {
        if (m_requestedInputs == 0)
            return status::kNotAccepting;
        // The invitation is spent even if the software encoder then fails, and no new one follows
        // in that case.
        --m_requestedInputs;
        if (const Status result = m_software->processInput(sample); result.failed())
            return result;
        // Output is collected before the next input is requested, so the announcement of a
        // finished picture precedes the request.
        collectOutputs(kOutputsKeptBack);
        requestInput();
        return status::kOk;
    }

    Status processOutput(EncodedSample& sample) override
    {
        // Announced outputs never outnumber the queued ones, so past this check the queue has a
        // front element. An output that is queued but kept back is refused like a missing one.
        if (m_announcedOutputs == 0)
            return status::kUnexpected;
        --m_announcedOutputs;
        Output output = std::move(m_outputs.front());
        m_outputs.pop_front();
        sample = std::move(output.sample);
        return output.status;
    }

    Status beginDrain() override
    {
        if (const Status result = m_software->beginDrain(); result.failed())
            return result;
        // Nothing more will push the last picture out, so the one kept back is announced now,
        // before the end of the drain is reported.
        collectOutputs(0);
        if (!m_neverDrains)
            m_handler({TransformEvent::DrainComplete});
        return status::kOk;
    }

    Status outputFormat(H264Format& format) override { return m_software->outputFormat(format); }

private:
    static constexpr int kInputsRequestedAhead = 2;
    static constexpr std::size_t kOutputsKeptBack = 1;

    struct Output {
        Status status;
        EncodedSample sample;
    };

    void requestInput()
    {
        // Counted before the event goes out, so a handler that feeds its input straight away finds
        // the invitation in place.
        ++m_requestedInputs;
        m_handler({TransformEvent::NeedInput});
    }

    void collectOutputs(std::size_t keptBack)
    {
        // Empties the software encoder. A stream change is queued like an output and the loop goes
        // on. Any other failure ends it, and is queued as well so that the caller meets it in
        // processOutput(). Only the plain need for more input is dropped.
        for (bool more = true; more;) {
            Output output;
            output.status = m_software->processOutput(output.sample);
            more = output.status.succeeded() || output.status == status::kStreamChange;
            if (output.status != status::kNeedMoreInput)
                m_outputs.push_back(std::move(output));
        }
        // With one kept back, the first picture is queued and not announced, as 0 + 1 < 1 is
        // false. The second makes it 0 + 1 < 2, which announces the first.
        for (; m_announcedOutputs + keptBack < m_outputs.size(); ++m_announcedOutputs)
            m_handler({TransformEvent::HaveOutput});
    }

    std::unique_ptr<H264Transform> m_software;
    bool m_neverDrains;
    EventHandler m_handler;
    int m_requestedInputs = 0;
    std::size_t m_announcedOutputs = 0;
    std::deque<Output> m_outputs;
};

} // namespace

Status FaultyH264Encoders::countHardwareEncoders(std::uint32_t& count)
{
    count = m_faults.get().hasHardware ? 1 : 0;
    return status::kOk;
}

OpenedH264Transform FaultyH264Encoders::open(EncoderKind kind, const H264Settings& settings)
{
    const H264Faults faults = m_faults.get();
    const bool hardware = kind == EncoderKind::Hardware;
    if (hardware && !faults.hasHardware)
        return {.status = status::kCodecNotFound};
    // One candidate is reported here, unlike above, to tell an encoder that exists but would not
    // open from having none at all.
    if (const Status fault = hardware ? faults.openHardware : faults.openSoftware; fault.failed())
        return {.status = fault, .candidates = 1};

    OpenedH264Transform opened = m_real->open(EncoderKind::Software, settings);
    if (opened.status.failed())
        return opened;
    // The faults go inside the event layer. For the hardware kind, afterOutput therefore runs
    // while outputs are collected, during processInput() or beginDrain(), and its failure reaches
    // the caller later through the queue.
    opened.transform = std::make_unique<FaultyTransform>(std::move(opened.transform), faults);
    if (hardware) {
        opened.transform = std::make_unique<EventDrivenTransform>(std::move(opened.transform), faults.neverDrains);
        opened.identity = {"Simulated H.264 Encoder", "{00000000-0000-0000-0000-000000000264}", 0x1'0000'00A2};
    }
    return opened;
}

} // namespace rerovo_vuz::simulation
