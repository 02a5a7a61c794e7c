/*
 * Keeps a sound track in step with the video: a mix thread works out how many frames the video's
 * clock calls for, mixes the missing ones in blocks and queues them for the encoder. Each block
 * goes along with the tokens of the lanes heard in it, and these are taken up again once that
 * stretch is in the file. While recording, the target is the present; after a stop it is the
 * video's fixed end. Shutdown runs along the flow of the data, from capture through the mix to the
 * encoder.
 */
#include "audio/mixed_audio.h"

#include "platform/threads.h"

#include <algorithm>

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

// Equal to 192 kbit/s.
constexpr std::uint32_t kAacBytesPerSecond = 24'000;
constexpr auto kVideoPoll = 10ms;
constexpr auto kMixPoll = 5ms;

/// How far the mix has to go: up to the present, and after a stop up to the end of the video.
std::int64_t targetFrames(const VideoClock& video, HostTime start)
{
    // Rounded up, so that the sound is not shorter than the video: one slot at 144 fps is 333.3
    // frames, which gives 334.
    if (video.drain && video.fps > 0)
        return static_cast<std::int64_t>((video.drain->wallTargetSlots * kMixRate + video.fps - 1) / video.fps);
    // A start that still lies ahead counts as zero, not as a negative length.
    return framesInDuration(std::max(hostNow() - start, 0ns), kMixRate);
}

PcmSample toSample(std::span<const float> stereo, std::int64_t position)
{
    PcmSample sample{std::vector<std::int16_t>(stereo.size()), durationOfFrames<Ticks>(position, kMixRate)};
    // Both ends are converted from their positions in the track, so each sample ends exactly where
    // the next begins. Converting the length alone would let rounding errors add up.
    sample.duration = durationOfFrames<Ticks>(position + std::ssize(stereo) / kMixChannels, kMixRate) - sample.time;
    std::ranges::transform(stereo, sample.values.begin(), toPcm16);
    return sample;
}

} // namespace

MixedAudio::MixedAudio(std::shared_ptr<AudioRecordingSession> session)
    : m_session(std::move(session))
    , m_capture(*m_session)
{
}

MixedAudio::~MixedAudio()
{
    teardownRecordingAudio();
}

Status MixedAudio::open(RecordingAudioHost& host, AacFormat& format)
{
    // Stored before any thread starts, since the mix thread reaches the video clock and reports
    // failures through it.
    m_host = &host;
    return m_encoder.open(host, PcmFormat::integer(kMixRate, kMixChannels), kAacBytesPerSecond, format);
}

void MixedAudio::startRecordingAudioEncoder()
{
    m_encoder.start();
}

void MixedAudio::startCapture()
{
    m_capture.start();
    m_mixThread.start("audio-mix", [this] { runMixThread(); });
}

void MixedAudio::sampleWritten(Ticks time, Ticks duration)
{
    // An input is marked as recording only by sound that has reached the file, not by sound that
    // was merely captured or mixed.
    const AudioContributionTokens heard = m_encoder.contributions().take(time, time + duration);
    for (std::size_t index = 0; index < m_session->request().inputIds.size(); ++index)
        m_session->markLaneRecording(index, heard[index]);
}

void MixedAudio::signalCaptureStop()
{
    m_capture.signalStop();
}

// The order matters. The mix thread may be waiting for the lanes to end, so capture is signalled
// before that thread is joined. The encoder stops last, because the mix thread feeds it until
// then.
void MixedAudio::drain()
{
    m_capture.signalStop();
    m_stop.request();
    m_mixThread.join();
    m_capture.join();
    m_encoder.stopRecordingAudioEncoder();
}

void MixedAudio::teardownRecordingAudio()
{
    drain();
    m_encoder.close();
}

void MixedAudio::setStateCallback(const StateCallback& callback)
{
    m_session->setStateCallback(callback);
}

void MixedAudio::setState(const std::string& state, const std::string& code, const std::string& stage)
{
    m_session->setState(state, code, stage);
}

void MixedAudio::markStopRequested()
{
    m_session->markStopRequested();
}

void MixedAudio::runMixThread()
{
    const ThreadApartment apartment(Apartment::MultiThreaded);
    if (apartment.status().failed())
        return m_host->latchRecordingFailure("audio_mix_com", apartment.status());

    AudioOutcome failure;
    try {
        failure = recordingAudioMixLoop();
    } catch (...) {
        // Whatever was thrown, the recording is given this one stage and status.
        failure = {"audio_mix_exception", status::kOutOfMemory};
    }
    // The last report is written before a failure is latched, since latching may run the whole
    // finalisation inside the call.
    m_session->diagnostics().reportTimeline(m_session->mixer(), m_session->recordingGeneration(), hostNow(), true);
    if (failure)
        m_host->latchRecordingFailure(failure->stage, failure->status);
}

AudioOutcome MixedAudio::recordingAudioMixLoop()
{
    while (!m_host->isRecordingFailed()) {
        // Read first: by the time of the stop, the video has either fixed its length or will never have one.
        const bool stopping = m_stop.isRequested();
        const VideoClock video = m_host->videoClock();
        // A stop without a first frame or without a fixed length leaves no end to mix up to.
        if (stopping && !(video.cfrStartTime && video.drain))
            break;
        if (!video.cfrStartTime) {
            m_stop.pause(kVideoPoll);
            continue;
        }

        const HostTime start = *video.cfrStartTime;
        m_session->mixer().start(start);
        // For example, 250 ms after the start the target is 12,000 frames; with 11,520 mixed, 480
        // are missing.
        const std::int64_t missing = targetFrames(video, start) - m_session->mixer().mixedFrames();
        if (missing <= 0 && stopping)
            break;
        // The deadline counts only while frames are missing, so a track that is already complete
        // does not fail for being late.
        if (missing > 0 && video.drain && steadyClock().now() >= video.drain->deadline)
            return AudioFailure{"audio_mix_drain_timeout", status::kWaitTimeout};

        // The end of the track waits for the lanes' last blocks, and then for nothing more.
        bool progressed = false;
        if (missing > 0 && !(video.drain && m_capture.isAnyLaneRunning())) {
            if (const AudioOutcome failure = mixBlock(missing, start, video.drain.has_value(), progressed))
                return failure;
        }
        // Having caught up, it pauses too: the present moves on by a frame faster than one can be mixed.
        if (progressed && missing > RecordingAudioMixer::kMostFramesPerMix)
            continue;
        if (stopping)
            std::this_thread::sleep_for(kMixPoll);
        else
            m_stop.pause(kMixPoll);
    }
    return std::nullopt;
}

// Mixes and queues at most one block. Success without progress means that the loop should try
// again later.
AudioOutcome MixedAudio::mixBlock(std::int64_t missingFrames, HostTime start, bool force, bool& progressed)
{
    using enum RecordingAudioMixer::MixStatus;

    std::array<float, RecordingAudioMixer::kMostFramesPerMix * kMixChannels> buffer;
    const auto stereo = std::span(buffer).first(std::min(missingFrames * kMixChannels, std::ssize(buffer)));
    // Asked before mixing, because mixing moves the session's position on, and a block that then
    // found no room would leave a hole in the track.
    if (!m_encoder.hasRoomFor(stereo.size_bytes()))
        return std::nullopt;

    const HostTime now = hostNow();
    const AudioRecordingSession::MixedBlock mixed = m_session->mixFrames(stereo, now, force);
    // Only a refusal is a failure. Any other status short of Mixed leaves the frames missing for
    // the next turn.
    if (mixed.status != Mixed)
        return mixed.status == Refused ? AudioFailure{"audio_mix_state", status::kFail} : AudioOutcome();

    AudioTimestampDiagnostics& diagnostics = m_session->diagnostics();
    diagnostics.write(AudioStage::Mixed, 0, 0, {start, stereo, kMixRate, kMixChannels, {.position = mixed.position}});
    diagnostics.reportTimeline(m_session->mixer(), m_session->recordingGeneration(), now, false);

    if (const Status result = m_encoder.enqueue(toSample(stereo, mixed.position), mixed.tokens); result.failed())
        return AudioFailure{"audio_mix_queue", result};
    progressed = true;
    return std::nullopt;
}

} // namespace rerovo_vuz::recording
