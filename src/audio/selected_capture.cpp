#include "audio/selected_capture.h"

#include "audio/lane_capture.h"
#include "platform/threads.h"

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

constexpr auto kIdlePause = 100ms;

struct ProbedInput {
    std::unique_ptr<AudioEndpoint> endpoint;
    RecordingAudioInputRecord record;
    LaneProbe outcome;
};

std::uint64_t formatSignature(const PcmFormat& format)
{
    const std::uint64_t sampleKind = (format.encoding == SampleEncoding::Float ? 0x100 : 0x200) | format.bitsPerSample;
    return std::uint64_t{format.sampleRate} << 32 | std::uint64_t{format.channels} << 16 | sampleKind;
}

ProbedInput probeInput(const std::string& inputId, const std::stop_token& stop)
{
    ProbedInput input;
    const Status found = audioEndpoints()->find(inputId.substr(kInputIdPrefix.size()), stop, input.endpoint);
    if (found.failed())
        return {.outcome = {inputId, audioCaptureErrorCode(found)}};

    input.record = describeAudioInput(*input.endpoint);
    input.outcome = {.resolvedInputId = input.record.inputId, .formatSignature = formatSignature(input.record.format)};
    if (const std::string& code = input.record.availabilityCode; !input.record.available)
        input.outcome.errorCode = code == "device_unavailable" ? "device_disconnected" : code;
    return input;
}

} // namespace

WindowsSelectedAudioCapture::WindowsSelectedAudioCapture(AudioRecordingSession& session)
    : m_session(session)
{
}

WindowsSelectedAudioCapture::~WindowsSelectedAudioCapture()
{
    join();
}

void WindowsSelectedAudioCapture::start()
{
    for (std::size_t index = 0; index < m_session.request().inputIds.size(); ++index) {
        ++m_runningLanes;
        try {
            m_threads[index].start("audio-lane", [this, index] {
                audioCaptureLaneLoop(index);
                --m_runningLanes;
            });
        } catch (...) {
            --m_runningLanes;
            throw;
        }
    }
}

void WindowsSelectedAudioCapture::join()
{
    signalStop();
    for (ThreadSlot& thread : m_threads)
        thread.join();
}

void WindowsSelectedAudioCapture::audioCaptureLaneLoop(std::size_t index)
{
    const ThreadApartment apartment(Apartment::SingleThreaded);
    if (apartment.status().failed())
        return failProbe(index);

    while (!m_stop.isRequested() && !m_session.isStopFrozen()) {
        if (m_session.checkLaneHeartbeat(index, hostNow(), 2s))
            attemptCapture(index);
        m_stop.pause(kIdlePause);
    }
}

void WindowsSelectedAudioCapture::attemptCapture(std::size_t index)
{
    ActiveLane lane{m_session, index};
    try {
        const ProbedInput input = probeInput(m_session.request().inputIds[index], m_stop.token());
        lane.token = m_session.beginLaneRecovery(index, input.outcome, hostNow());
        if (lane.token != 0)
            captureLane(lane, *input.endpoint, input.record, m_stop.token());
    } catch (...) {
        if (lane.token != 0)
            lane.fail("capture_failed");
        else
            failProbe(index);
    }
}

void WindowsSelectedAudioCapture::failProbe(std::size_t index)
{
    m_session.beginLaneRecovery(index, {m_session.request().inputIds[index], "capture_failed"}, hostNow());
}

} // namespace rerovo_vuz::recording
