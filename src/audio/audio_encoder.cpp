/*
 * Feeds 16-bit samples through a bounded queue to one thread, which encodes them and hands each
 * finished frame to the host's mux. The encoder must be opened before its thread starts, because
 * the loop uses the host and the transform unchecked. The mutex guards the queue, its byte count
 * and the stop flag; the transform is used by the thread alone while that runs. Failures travel up
 * as return values and reach the host only after the loop has ended.
 */
#include "audio/audio_encoder.h"

#include "platform/threads.h"

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

constexpr std::size_t kMostQueuedSamples = 128;
// Whichever limit is met first closes the queue. Stereo samples of 480 frames take 1,920 bytes
// each, so 128 of them are only 245,760 bytes and the count decides; longer samples meet the byte
// limit first.
constexpr std::size_t kMostQueuedBytes = std::size_t{1024} * 1024;
constexpr const char* kEncodeStage = "audio_encode";

/// Why the mux did not take a frame: its queue stayed full, the stop's time was spent, or the recording's encoder,
/// whose progress the wait follows, failed.
const char* handOverStage(Status result)
{
    if (result == status::kNotAccepting)
        return "audio_mux_backlog";
    return result == status::kTimeout ? "audio_mux_deadline" : "audio_mux_wait";
}

std::size_t bytesOf(const PcmSample& sample)
{
    return std::span(sample.values).size_bytes();
}

} // namespace

Status RecordingAudioEncoder::open(RecordingAudioHost& host, const PcmFormat& input, std::uint32_t bytesPerSecond,
                                   AacFormat& track)
{
    if (input.bitsPerSample != 16 || (input.sampleRate != 44'100 && input.sampleRate != 48'000)
        || (input.channels != 1 && input.channels != 2))
        return status::kInvalidMediaType;
    // Only the pointer is kept, so the host has to outlive the thread.
    m_host = &host;
    track = {input.sampleRate, input.channels, bytesPerSecond};
    return aacEncoders()->open(track, m_transform);
}

void RecordingAudioEncoder::start()
{
    m_thread.start("audio-encoder", [this] {
        const ThreadApartment apartment(Apartment::MultiThreaded);
        AudioOutcome failure;
        try {
            failure = apartment.status().failed() ? AudioFailure{"audio_encoder_com", apartment.status()}
                                                  : recordingAudioEncoderLoop();
        } catch (...) {
            // An exception becomes an ordinary failure here, so that it takes the same way to the
            // host as the others.
            failure = {"audio_encoder_exception", status::kFail};
        }
        if (failure)
            m_host->latchRecordingFailure(failure->stage, failure->status);
    });
}

// A sample larger than the whole byte limit does not fit even in an empty queue.
bool RecordingAudioEncoder::fits(std::size_t bytes) const
{
    return m_audioEncoderInputQueue.size() < kMostQueuedSamples && m_queuedBytes + bytes <= kMostQueuedBytes;
}

// The answer holds only until the lock is released: another caller may take the room, which is why
// enqueue() tests again.
bool RecordingAudioEncoder::hasRoomFor(std::size_t bytes) const
{
    const std::lock_guard lock(m_mutex);
    return fits(bytes);
}

Status RecordingAudioEncoder::enqueue(PcmSample sample, const std::optional<AudioContributionTokens>& tokens)
{
    // Measured first, because the move below empties the sample.
    const std::size_t bytes = bytesOf(sample);
    const std::lock_guard lock(m_mutex);
    if (!fits(bytes))
        return status::kNotAccepting;
    m_audioEncoderInputQueue.push_back({std::move(sample), tokens});
    m_queuedBytes += bytes;
    m_wake.notify_one();
    return status::kOk;
}

void RecordingAudioEncoder::stopRecordingAudioEncoder()
{
    std::unique_lock lock(m_mutex);
    m_stop = true;
    m_wake.notify_one();
    // The thread needs this mutex to wake and empty the queue, so joining with the lock held would
    // never end.
    lock.unlock();
    m_thread.join();
}

void RecordingAudioEncoder::close()
{
    // The thread uses the transform without a lock, so it must be gone before the transform is
    // released.
    stopRecordingAudioEncoder();
    m_transform.reset();
    const std::lock_guard lock(m_mutex);
    m_audioEncoderInputQueue.clear();
    m_queuedBytes = 0;
}

std::optional<RecordingAudioEncoder::Input> RecordingAudioEncoder::takeNext()
{
    std::unique_lock lock(m_mutex);
    // A stop does not cut the queue short: with three samples left, three more calls return them
    // and the fourth returns nothing.
    m_wake.wait(lock, [this] { return m_stop || !m_audioEncoderInputQueue.empty(); });
    if (m_audioEncoderInputQueue.empty())
        return std::nullopt;
    Input input = std::move(m_audioEncoderInputQueue.front());
    m_audioEncoderInputQueue.pop_front();
    m_queuedBytes -= bytesOf(input.sample);
    return input;
}

AudioOutcome RecordingAudioEncoder::recordingAudioEncoderLoop()
{
    while (const std::optional<Input> input = takeNext()) {
        // The host already knows of this failure, so the loop ends without reporting another.
        if (m_host->isRecordingFailed())
            return std::nullopt;
        const PcmSample& sample = input->sample;
        // Noted before the encoding, so that the timeline covers the sample by the time its frames
        // reach the mux.
        if (input->tokens && !m_contributions.append(sample.time, sample.time + sample.duration, *input->tokens))
            return AudioFailure{"audio_contribution_timeline", status::kInvalidTimestamp};
        if (const AudioOutcome failure = encode(sample))
            return failure;
    }
    if (m_host->isRecordingFailed())
        return std::nullopt;

    // The encoder may still hold sound from earlier samples; the drain brings out those last
    // frames.
    if (const Status result = m_transform->beginDrain(); result.failed())
        return AudioFailure{"audio_encoder_drain", result};
    return drainTransformOutput("audio_encoder_drain");
}

AudioOutcome RecordingAudioEncoder::encode(const PcmSample& sample)
{
    if (m_host->recordingStopBudgetMs() == 0)
        return AudioFailure{kEncodeStage, status::kTimeout};

    Status result = m_transform->processInput(sample);
    // The transform may refuse input until its output has been fetched. After that the sample gets
    // one more try, and a second refusal is a failure.
    if (result == status::kNotAccepting) {
        if (const AudioOutcome failure = drainTransformOutput(kEncodeStage))
            return failure;
        result = m_transform->processInput(sample);
    }
    return result.failed() ? AudioFailure{kEncodeStage, result} : drainTransformOutput(kEncodeStage);
}

AudioOutcome RecordingAudioEncoder::drainTransformOutput(const char* stage)
{
    for (;;) {
        EncodedSample frame;
        // Wanting more input is the normal end of this loop, not an error.
        if (const Status result = m_transform->processOutput(frame); result.failed())
            return result == status::kNeedMoreInput ? AudioOutcome() : AudioFailure{stage, result};
        // The encoder did its part: what went wrong is on the writer's side.
        if (const Status result = m_host->queueEncodedAudioSample(std::move(frame)); result.failed())
            return AudioFailure{handOverStage(result), result};
    }
}

} // namespace rerovo_vuz::recording
