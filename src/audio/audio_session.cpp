/*
 * Keeps the state of a recording session and its input lanes, and tells a callback of each change
 * as a JSON document. A lane that delivers no sound fails, is probed again and gets a new token
 * when it comes back, so that calls carrying an old token are ignored. Sound goes through the
 * token check into the mixer, and the mix names the tokens heard in it. The session's mutex is
 * taken before the mixer's. Documents are queued under the lock and delivered with it released.
 */
#include "audio/audio_session.h"

#include "audio/document_text.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace rerovo_vuz::recording {
namespace {

constexpr HostTime kLongestSilence = 2s;
constexpr auto kRetryDelay = 250ms;
constexpr auto kProbeInterval = 100ms;
// Wider than the probe interval, so that a somewhat late probe does not restart the stability
// window.
constexpr auto kLongestProbeGap = 250ms;
constexpr auto kStabilityWindow = 300ms;
constexpr std::size_t kMostPendingDocuments = 128;

/// 0 once the numbers have run out: they are never used twice.
std::uint64_t takeNext(std::atomic<std::uint64_t>& counter)
{
    // A failed exchange reloads `last`, so each caller gets a number of its own. At the largest
    // value the loop ends without writing, and later calls get 0 as well.
    std::uint64_t last = counter;
    while (last + 1 != 0 && !counter.compare_exchange_weak(last, last + 1)) {}
    return last + 1;
}

std::uint64_t takeRecordingGeneration()
{
    static std::atomic<std::uint64_t> generations = 0;
    const std::uint64_t generation = takeNext(generations);
    if (generation == 0)
        throw std::overflow_error("recording generation exhausted");
    return generation;
}

LaneToken takeLaneToken()
{
    static std::atomic<LaneToken> tokens = 0;
    return takeNext(tokens);
}

} // namespace

// Holds the session's lock for one change and delivers the queued documents at the end of the
// scope, on early returns too. Delivery runs in a destructor, so an exception from the callback
// would end the program.
class AudioRecordingSession::Change {
public:
    explicit Change(AudioRecordingSession& session)
        : m_session(session)
        , m_lock(session.m_mutex)
    {
    }
    ~Change() { m_session.deliverStateJson(m_lock); }

private:
    AudioRecordingSession& m_session;
    std::unique_lock<std::mutex> m_lock;
};

AudioRecordingSession::AudioRecordingSession(RecordingRequest request)
    : m_request(std::move(request))
    , m_mixer(m_request.inputIds.size())
    , m_recordingGeneration(takeRecordingGeneration())
    , m_inputs(m_request.inputIds.size())
    , m_lanes(m_request.inputIds.size())
{
}

// The session

void AudioRecordingSession::setStateCallback(StateCallback callback)
{
    const std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
}

// Naming the present state again passes only while no document has been written, which lets the
// first one out. A final state is never left, and "recording" can follow only "starting", so a
// late report cannot undo "finalizing".
bool AudioRecordingSession::mayMoveTo(const std::string& state) const
{
    if (state == m_state)
        return m_eventRevision == 0;
    return !m_terminal && state != "starting" && (state != "recording" || m_state == "starting");
}

void AudioRecordingSession::setState(const std::string& state, const std::string& code, const std::string& stage)
{
    const Change change(*this);
    if (!mayMoveTo(state))
        return;

    m_state = state;
    m_terminal = state == "stopped" || state == "failed";
    // A session that fails without "finalizing" freezes its lanes here.
    if (m_terminal || state == "finalizing")
        freezeLanes();
    if (m_terminal) {
        // The last code stays, so the final document still tells which inputs had failed.
        for (RecordingAudioInputState& input : m_inputs)
            input = {"ended", input.code};
    }
    // Kept as finished JSON, because the documents written later repeat it.
    m_errorJson = code.empty() ? "null" : buildCompactErrorJson("transaction_failed", code, stage, false).text();
    enqueueStateJson(writeStateJson());
}

bool AudioRecordingSession::isTerminal() const
{
    const std::lock_guard lock(m_mutex);
    return m_terminal;
}

// No document comes of this, so a plain lock will do.
void AudioRecordingSession::markStopRequested()
{
    const std::lock_guard lock(m_mutex);
    freezeLanes();
}

bool AudioRecordingSession::isStopFrozen() const
{
    const std::lock_guard lock(m_mutex);
    return m_stopFrozen;
}

void AudioRecordingSession::freezeLanes()
{
    // A second pass would find the lanes already inactive and overwrite savedActive with false,
    // losing the sound that may still come in after the stop.
    if (std::exchange(m_stopFrozen, true))
        return;
    for (RecordingAudioLaneState& lane : m_lanes)
        lane.savedActive = std::exchange(lane.active, false);
}

AudioRecordingSession::MixedBlock AudioRecordingSession::mixFrames(std::span<float> stereo, HostTime now, bool force)
{
    // Held throughout, so that no lane changes its token between being heard and being named.
    const std::lock_guard lock(m_mutex);
    const RecordingAudioMixer::MixResult mixed = m_mixer.mixFrames(stereo, now, force);
    MixedBlock block{mixed.status, mixed.position};
    // Token 0 stands for an input that gave nothing to these frames.
    for (std::size_t index = 0; index < m_lanes.size(); ++index)
        block.tokens[index] = mixed.contributed[index] ? m_lanes[index].token : 0;
    return block;
}

// The lanes

bool AudioRecordingSession::isCurrent(std::size_t index, LaneToken token) const
{
    return index < m_lanes.size() && m_lanes[index].active && m_lanes[index].token == token;
}

bool AudioRecordingSession::isLaneTokenCurrent(std::size_t index, LaneToken token) const
{
    const std::lock_guard lock(m_mutex);
    return isCurrent(index, token);
}

void AudioRecordingSession::markLaneRecording(std::size_t index, LaneToken token)
{
    // Can be repeated freely: setInputState() writes no document when nothing has changed.
    const Change change(*this);
    if (isCurrent(index, token) && m_state == "recording")
        setInputState(index, {.state = "recording", .contributing = true});
}

// True tells the caller to probe the lane now; the result then goes to beginLaneRecovery().
bool AudioRecordingSession::checkLaneHeartbeat(std::size_t index, HostTime now, HostTime firstDataTimeout)
{
    const Change change(*this);
    if (m_stopFrozen || index >= m_lanes.size())
        return false;

    RecordingAudioLaneState& lane = m_lanes[index];
    // Before its first sound a lane may be given longer, but never less than two seconds: a
    // timeout of 5 s holds, one of 1 s becomes 2 s.
    const HostTime allowedSilence = lane.hasData ? kLongestSilence : std::max(firstDataTimeout, kLongestSilence);
    // failLane() also moves nextPoll on, so a lane that fails here is not probed in the same call.
    if (lane.active && now - lane.lastData >= allowedSilence)
        failLane(index, "capture_failed", now);
    if (lane.active || now < lane.nextPoll)
        return false;
    lane.nextPoll = now + kProbeInterval;
    return true;
}

bool AudioRecordingSession::RecordingAudioLaneState::passProbe(std::uint64_t signature, HostTime now)
{
    // The window starts afresh at the first probe after a failure, when the format changes, when
    // time runs backwards, or when the probes lie too far apart to vouch for what happened between
    // them.
    if (!stableSince || signature != formatSignature || now < lastProbe || now - lastProbe > kLongestProbeGap)
        stableSince = now;
    lastProbe = now;
    formatSignature = signature;
    // A first activation needs no window. After a failure at 0 ms, probes at 250, 350, 450 and 550
    // ms pass at the last one, 300 ms after the first.
    return (!everActivated || now - *stableSince >= kStabilityWindow) && now >= retryNotBefore;
}

LaneToken AudioRecordingSession::beginLaneRecovery(std::size_t index, const LaneProbe& probe, HostTime now)
{
    const Change change(*this);
    if (m_stopFrozen || index >= m_lanes.size() || m_lanes[index].active)
        return 0;

    // An answer about another input outweighs the probe's own error code.
    const std::string code =
        probe.resolvedInputId == m_request.inputIds[index] ? probe.errorCode : "identity_ambiguous";
    if (!code.empty()) {
        // Counts as an activation although there was none, so the lane has to stay stable for the
        // whole window and then shows "recovering".
        m_lanes[index].everActivated = true;
        failLane(index, code, now);
        return 0;
    }
    return m_lanes[index].passProbe(probe.formatSignature, now) ? activateLane(index, now) : 0;
}

LaneToken AudioRecordingSession::activateLane(std::size_t index, HostTime now)
{
    // Taken before anything is changed, so that a lane stays as it was when the tokens have run
    // out.
    const LaneToken token = takeLaneToken();
    if (token == 0)
        return 0;

    // Drops what is left of the earlier capture and makes the mix wait for the new one.
    m_mixer.awaitLane(index);
    RecordingAudioLaneState& lane = m_lanes[index];
    lane.token = token;
    lane.active = true;
    lane.hasData = false;
    // The silence allowed before the first sound is counted from here.
    lane.lastData = now;
    setInputState(index, {std::exchange(lane.everActivated, true) ? "recovering" : "starting"});
    return token;
}

// A capture that has been replaced may report its failure late; its old token keeps that from
// failing the new one.
void AudioRecordingSession::failLaneIfCurrent(std::size_t index, LaneToken token, const std::string& code, HostTime now)
{
    const Change change(*this);
    if (isCurrent(index, token))
        failLane(index, code, now);
}

// Wants the lock held. The token stays, but isCurrent() refuses it once the lane is inactive, and
// clearing the lane keeps the mix from waiting for it.
void AudioRecordingSession::failLane(std::size_t index, const std::string& code, HostTime now)
{
    RecordingAudioLaneState& lane = m_lanes[index];
    lane.active = false;
    lane.stableSince.reset();
    lane.retryNotBefore = lane.nextPoll = now + kRetryDelay;
    m_mixer.clearLane(index);
    setInputState(index, {"failed", code});
}

// An empty answer means that the block was placed or ignored; only the mixer's refusals give a
// code. With `allowAfterStop`, a lane that was active when the session froze can still hand in its
// remaining sound.
std::string AudioRecordingSession::submitLanePcm(std::size_t index, LaneToken token, const AudioBlock& block,
                                                 HostTime now, bool allowAfterStop)
{
    const std::lock_guard lock(m_mutex);
    if (m_terminal || index >= m_lanes.size())
        return {};
    RecordingAudioLaneState& lane = m_lanes[index];
    if (lane.token != token || !(lane.active || (allowAfterStop && lane.savedActive)))
        return {};

    std::string refusal = m_mixer.placeLanePcm(index, block);
    // A refused block does not count as a sign of life, so a lane that sends nothing else runs
    // into the heartbeat's limit.
    if (refusal.empty()) {
        lane.lastData = now;
        lane.hasData = true;
    }
    return refusal;
}

// The document

void AudioRecordingSession::setInputState(std::size_t index, RecordingAudioInputState input)
{
    if (input == m_inputs[index])
        return;
    m_inputs[index] = std::move(input);
    enqueueStateJson(writeStateJson());
}

// Raises the event revision, so it is to be called just once for each document that is queued.
std::string AudioRecordingSession::writeStateJson()
{
    JsonArrayText selected;
    JsonArrayText inputs;
    for (std::size_t index = 0; index < m_inputs.size(); ++index) {
        const RecordingAudioInputState& input = m_inputs[index];
        const JsonText id = escapeJsonString(m_request.inputIds[index]);
        const JsonText error =
            input.code.empty() ? nullptr : buildCompactErrorJson("input_unavailable", input.code, "capture", true);
        selected.add(id);
        inputs.add(JsonObjectText()
                       .add("input_id", id)
                       .add("state", input.state)
                       .add("contributing", input.contributing)
                       .add("error", error));
    }

    return JsonObjectText()
        .add("schema", 1)
        .add("session_id", escapeJsonString(m_request.sessionId))
        .add("source_id", escapeJsonString(m_request.sourceId))
        .add("camera_id", escapeJsonString(m_request.cameraId))
        .add("recording_generation", std::to_string(m_recordingGeneration))
        .add("stream_generation", escapeJsonString(m_request.expectedStreamGeneration))
        .add("device_epoch", escapeJsonString(m_request.expectedDeviceEpoch))
        .add("event_revision", std::to_string(++m_eventRevision))
        .add("file_path", escapeJsonString(m_request.filePath))
        .add("state", m_state)
        .add("selected_input_ids", selected)
        .add("inputs", inputs)
        .add("error", JsonText::raw(m_errorJson))
        .text();
}

// With revisions 5 to 132 waiting, 133 takes the place of 132; the order stays, and the newest
// state is always in the queue.
void AudioRecordingSession::enqueueStateJson(std::string document)
{
    // Each document tells the whole state, so a host that has fallen behind misses only the way there.
    if (m_pending.size() >= kMostPendingDocuments)
        m_pending.pop_back();
    m_pending.push_back(std::move(document));
}

void AudioRecordingSession::deliverStateJson(std::unique_lock<std::mutex>& lock)
{
    // One thread delivers at a time, which keeps the documents in order. Others leave theirs to
    // it, and so does a callback that changes the session, instead of calling itself again.
    if (std::exchange(m_draining, true))
        return;
    while (!m_pending.empty()) {
        const std::string document = std::move(m_pending.front());
        m_pending.pop_front();
        // Copied under the lock, because setStateCallback() may replace the member during the
        // call. The old callback can therefore still be running after it has been replaced.
        const StateCallback callback = m_callback;
        // Released so that the callback can call the session without blocking itself.
        lock.unlock();
        if (callback)
            callback(document);
        lock.lock();
    }
    // Cleared under the same lock that saw the queue empty, so no document can slip in between and
    // be left behind.
    m_draining = false;
}

} // namespace rerovo_vuz::recording
