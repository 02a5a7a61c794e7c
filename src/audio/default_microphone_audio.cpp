/*
 * Reads the default microphone on a thread of its own and passes the samples, timed from the start
 * of the video, to the AAC encoder. open() sets up the reader, waits for a first sample and then
 * opens the encoder with the reader's format; startCapture() later reports a failure that came
 * before it. m_mutex guards the flags shared with the reader thread, and a cleared m_running is
 * both the order to stop and the sign that the thread is done. The thread uses the reader and the
 * encoder, so it is joined before either is closed.
 */
#include "audio/default_microphone_audio.h"

#include "base/logging.h"
#include "platform/threads.h"

#include <system_error>

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

constexpr Status kNotReady = Status::fromWin32(21);
constexpr auto kFirstSampleTimeout = 5s;
// In bytes, so 96 kbit/s for mono and 128 kbit/s for stereo.
constexpr std::uint32_t kMonoAacBytesPerSecond = 12'000;
constexpr std::uint32_t kStereoAacBytesPerSecond = 16'000;

/// What AAC can take, best first.
constexpr PcmFormat kWantedFormats[] = {PcmFormat::integer(48'000, 2), PcmFormat::integer(44'100, 2),
                                        PcmFormat::integer(48'000, 1), PcmFormat::integer(44'100, 1)};

} // namespace

DefaultMicrophoneAudio::~DefaultMicrophoneAudio()
{
    teardownRecordingAudio();
}

Status DefaultMicrophoneAudio::open(RecordingAudioHost& host, AacFormat& format)
{
    m_host = &host;
    if (const Status result = createDefaultAudioSourceReader(); result.failed())
        return result;
    if (const Status result = awaitFirstSample(); result.failed())
        return result;
    return createRecordingAudioEncoder(format);
}

Status DefaultMicrophoneAudio::createDefaultAudioSourceReader()
{
    const Status result = defaultMicrophone()->open(m_reader);
    return result.failed() ? result : setDefaultAudioReaderPcmType();
}

Status DefaultMicrophoneAudio::setDefaultAudioReaderPcmType()
{
    // The first format that the reader accepts wins. If it refuses all four, any PCM will do, and
    // the encoder learns the outcome from currentFormat().
    for (const PcmFormat& format : kWantedFormats) {
        if (m_reader->setFormat(format).succeeded())
            return status::kOk;
    }
    return m_reader->setAnyPcmFormat();
}

Status DefaultMicrophoneAudio::awaitFirstSample()
{
    std::unique_lock lock(m_mutex);
    try {
        // The lock is held across the start, so the new thread's first isRunning() waits until
        // m_running is set. Otherwise it could read false and leave at once.
        m_thread.start("audio-reader", [this] { runReaderThread(); });
        m_running = true;
    } catch (const std::system_error&) {
        return kNotReady;
    }
    // A thread that ends early clears m_running and wakes this up, so a dead microphone need not
    // cost the full 5 seconds.
    steadyClock().waitFor(m_changed, lock, kFirstSampleTimeout, [this] { return m_ready || !m_running; });
    return m_ready && m_running ? status::kOk : kNotReady;
}

Status DefaultMicrophoneAudio::createRecordingAudioEncoder(AacFormat& format)
{
    PcmFormat input;
    if (const Status result = m_reader->currentFormat(input); result.failed())
        return result;
    return m_encoder.open(*m_host, input, input.channels == 1 ? kMonoAacBytesPerSecond : kStereoAacBytesPerSecond,
                          format);
}

void DefaultMicrophoneAudio::startRecordingAudioEncoder()
{
    m_encoder.start();
}

void DefaultMicrophoneAudio::startCapture()
{
    std::unique_lock lock(m_mutex);
    m_captureStarted = true;
    // Read under the same lock that sets m_captureStarted: a failure is either stored by now and
    // latched below, or the reader thread sees the flag and deals with it itself.
    const AudioOutcome failure = m_earlyFailure;
    lock.unlock();
    if (failure)
        m_host->latchRecordingFailure(failure->stage, failure->status);
}

void DefaultMicrophoneAudio::drain()
{
    // The reader goes first, so that no sample is queued once the encoder has been told to stop.
    stopDefaultAudioReader();
    m_encoder.stopRecordingAudioEncoder();
}

void DefaultMicrophoneAudio::teardownRecordingAudio()
{
    stopDefaultAudioReader();
    m_encoder.close();
    m_reader.reset();
}

void DefaultMicrophoneAudio::stopDefaultAudioReader()
{
    std::unique_lock lock(m_mutex);
    // Only the call that finds the thread running cancels the read, so drain() followed by
    // teardown does it once. The lock is given up before cancel() and join(), because the thread
    // needs it to finish. A thread that ended by itself still has to be joined.
    const bool wasRunning = std::exchange(m_running, false);
    lock.unlock();

    if (const Status result = wasRunning ? m_reader->cancel() : status::kOk; result.failed())
        logFormat(LogLevel::Warning, "Flush recording audio reader failed: %s", hresultToString(result).c_str());
    m_thread.join();
}

bool DefaultMicrophoneAudio::isRunning() const
{
    const std::lock_guard lock(m_mutex);
    return m_running;
}

void DefaultMicrophoneAudio::runReaderThread()
{
    const ThreadApartment apartment(Apartment::MultiThreaded);
    AudioOutcome failure;
    // Without an apartment nothing is read; m_running is cleared below, and awaitFirstSample()
    // returns kNotReady.
    if (apartment.status().succeeded()) {
        Tally tally;
        try {
            failure = audioCaptureLoop(tally);
        } catch (const std::bad_alloc&) {
            failure = {"audio_queue", status::kOutOfMemory};
        }
        logFormat(LogLevel::Info,
                  "Recording audio stopped: samples=%llu end_ms=%lld pcm_duration_ms=%lld thread_wall_ms=%lld",
                  tally.samples, toMilliseconds(tally.end), toMilliseconds(tally.duration),
                  toMilliseconds(steadyClock().now() - tally.began));
    }

    std::unique_lock lock(m_mutex);
    m_running = false;
    m_changed.notify_all();
    // Taking the failure out of the local variable also keeps the branch below from reporting it a
    // second time.
    if (!m_captureStarted)
        m_earlyFailure = std::exchange(failure, std::nullopt);
    lock.unlock();
    if (failure && m_host->isRecordingActive())
        m_host->latchRecordingFailure(failure->stage, failure->status);
}

AudioOutcome DefaultMicrophoneAudio::audioCaptureLoop(Tally& tally)
{
    while (isRunning()) {
        MicrophoneRead read = m_reader->read();
        // m_running is cleared before cancel() is called, so whatever a cancelled read returns,
        // even an error, ends the loop quietly and does not fail the recording.
        if (!isRunning())
            break;
        if (read.status.failed()) {
            logFormat(LogLevel::Error, "Read recording audio sample failed: %s", hresultToString(read.status).c_str());
            return AudioFailure{"audio_capture", read.status};
        }
        if (read.endOfStream)
            return AudioFailure{"audio_eos", status::kFail};
        if (!read.sample)
            continue;

        // Any sample proves that the microphone is heard, even one that queueSample() then drops.
        if (const std::lock_guard lock(m_mutex); !std::exchange(m_ready, true))
            m_changed.notify_all();
        if (const AudioOutcome failure = queueSample(std::move(*read.sample), tally))
            return failure;
    }
    return std::nullopt;
}

AudioOutcome DefaultMicrophoneAudio::queueSample(PcmSample sample, Tally& tally)
{
    // Sound from before the first video frame is dropped by whole samples, not trimmed. This comes
    // before the checks for bad samples, so an empty one does no harm until the recording is
    // active.
    const std::optional<Ticks> videoStart = m_host->videoClock().cfrStartTime;
    if (!m_host->isRecordingActive() || !videoStart || sample.time < *videoStart)
        return std::nullopt;
    if (sample.values.empty() || sample.duration <= Ticks::zero())
        return AudioFailure{"audio_timestamp", status::kInvalidTimestamp};

    const Ticks rawTime = sample.time;
    // With a video start of 1200 ms, a sample at 1500 ms goes out at 300 ms. The times are copied
    // here because the sample is moved away below.
    const Ticks time = sample.time -= *videoStart;
    const Ticks duration = sample.duration;
    if (const Status result = m_encoder.enqueue(std::move(sample)); result.failed())
        return AudioFailure{"audio_queue", result};

    tally.end = time + duration;
    tally.duration += duration;
    if (++tally.samples == 1) {
        logFormat(LogLevel::Info, "Recording audio first sample: thread_wait_ms=%lld offset_ms=%lld raw_pts=%lld",
                  toMilliseconds(steadyClock().now() - tally.began), toMilliseconds(time),
                  static_cast<long long>(rawTime.count()));
    }
    return std::nullopt;
}

} // namespace rerovo_vuz::recording
