/*
 * Places each input's blocks on a timeline of its own, counted in frames from the host time of its
 * first block, and shifts that timeline to the start of the video when mixing. Blocks wait in
 * per-lane queues until a mix has passed them; the limits on count and bytes are shared by the
 * lanes. Before the start nothing is mixed, and the oldest sound gives way to new sound. One mutex
 * guards it all, and the private helpers rely on the caller holding it.
 */
#include "audio/audio_mixer.h"

#include <algorithm>
#include <stdexcept>

namespace rerovo_vuz::recording {
namespace {

/// -3 dB, shared out among the inputs.
constexpr double kTotalGain = 0.7079457843841379;
// Counted from the end of the wanted frames; after that a lane that lacks them is mixed as
// silence.
constexpr auto kLongestWaitForInput = 200ms;
constexpr std::size_t kMostQueuedBlocks = 128;
constexpr std::size_t kMostQueuedBytes = std::size_t{1024} * 1024;

// The size limit also protects makeRoomFor(): a block that passes here fits in an empty queue, so
// the eviction there ends before it could pop from an empty lane.
bool isMixable(const AudioBlock& block)
{
    return block.rate == kMixRate && (block.channels == 1 || block.channels == 2) && block.frames() > 0
        && block.samples.size_bytes() <= kMostQueuedBytes;
}

} // namespace

// Two inputs get about 0.354 each. Without inputs the gain is 0, which avoids the division, and
// the mix is silence.
RecordingAudioMixer::RecordingAudioMixer(std::size_t inputCount)
    : m_inputCount(inputCount)
    , m_gain(inputCount == 0 ? 0 : kTotalGain / static_cast<double>(inputCount))
{
    if (inputCount > kMostInputs)
        throw std::invalid_argument("audio input limit");
}

void RecordingAudioMixer::start(HostTime host)
{
    const std::lock_guard lock(m_mutex);
    if (m_start)
        return;
    // Set before the blocks are dropped, because offsetOf() yields 0 until the start is known.
    m_start = host;
    // Sound from before the video may fill the queue, and the first mix needs room for what comes next.
    for (Lane& lane : inputs())
        dropBlocksBefore(lane, 0);
}

std::string RecordingAudioMixer::placeLanePcm(std::size_t index, const AudioBlock& block)
{
    if (index >= m_inputCount || !isMixable(block))
        return "unsupported_format";
    if (!std::ranges::all_of(block.samples, [](float sample) { return std::isfinite(sample); }))
        return "capture_failed";

    const std::lock_guard lock(m_mutex);
    Lane& lane = m_lanes[index];
    if (block.timing.timestampReset)
        forgetTimeline(lane);
    if (!lane.anchor)
        lane.anchor = block.host;

    // The host clock says where the block belongs, but a lane never goes back over sound it has
    // had. With nextPosition at 960, a block of 480 frames wanted at 940 is placed at 960 and
    // keeps its last 460 frames; wanted at 480, it has none left and counts as late.
    const std::int64_t wanted = nearestMixFrames(block.host - *lane.anchor);
    const std::int64_t position = std::max(wanted, lane.nextPosition);
    const std::int64_t frames = wanted + block.frames() - position;
    if (frames <= 0) {
        lane.counters.late += block.frames();
        return {};
    }

    // Must come before nextPosition moves on. A gap is not filled in the queue; addLane() leaves
    // it as silence.
    if (block.timing.discontinuity || position > lane.nextPosition)
        ++lane.counters.discontinuities;
    lane.counters.received += frames;
    lane.nextPosition = position + frames;
    // Sound from a lane that was given up makes the mix wait for it again.
    lane.released = false;
    // The block is not stored, yet nextPosition has already moved, so the lane still shows how far
    // its sound has come.
    if (countLateness(lane, position, frames))
        return {};

    const auto kept = block.samples.last(frames * block.channels);
    if (!makeRoomFor(kept.size_bytes()))
        return "capture_failed";
    lane.blocks.push_back({position, block.channels, {kept.begin(), kept.end()}});
    ++m_queuedBlocks;
    m_queuedBytes += kept.size_bytes();
    return {};
}

/// True when the mix has passed the whole block.
bool RecordingAudioMixer::countLateness(Lane& lane, std::int64_t position, std::int64_t frames) const
{
    if (!m_start)
        return false;
    // Only frames from position 0 on can be missed. With 1,000 frames mixed, a block from 900 to
    // 1,380 has missed 100 and is kept for the rest; one from -480 to 0 has missed none, but is
    // passed and dropped.
    const std::int64_t begin = offsetOf(lane) + position;
    const std::int64_t missed = std::min(m_mixedFrames, begin + frames) - std::max<std::int64_t>(begin, 0);
    lane.counters.late += std::max<std::int64_t>(missed, 0);
    return begin + frames <= m_mixedFrames;
}

bool RecordingAudioMixer::makeRoomFor(std::size_t bytes)
{
    // Positions count from each lane's own anchor, so lanes can only be compared by host time.
    // Empty lanes sort last and are not picked while another holds sound.
    const auto oldestSound = [](const Lane& lane) {
        return lane.blocks.empty() ? HostTime::max() : *lane.anchor + durationOfMixFrames(lane.blocks.front().position);
    };
    while (m_queuedBlocks >= kMostQueuedBlocks || m_queuedBytes + bytes > kMostQueuedBytes) {
        // Nothing is taken out until the first video frame, and it is no fault of a microphone when that is late.
        if (m_start)
            return false;
        popLaneChunk(*std::ranges::min_element(m_lanes, {}, oldestSound));
    }
    return true;
}

// A released lane counts as ready, so the other inputs are mixed without delay.
void RecordingAudioMixer::clearLane(std::size_t index)
{
    const std::lock_guard lock(m_mutex);
    forgetTimeline(m_lanes.at(index));
    m_lanes[index].released = true;
}

void RecordingAudioMixer::awaitLane(std::size_t index)
{
    const std::lock_guard lock(m_mutex);
    forgetTimeline(m_lanes.at(index));
    m_lanes[index].released = false;
}

RecordingAudioMixer::MixResult RecordingAudioMixer::mixFrames(std::span<float> stereo, HostTime now, bool force)
{
    const std::int64_t frames = std::ssize(stereo) / kMixChannels;
    const std::lock_guard lock(m_mutex);
    if (frames < 1 || frames > kMostFramesPerMix || !m_start)
        return {};

    const std::int64_t end = m_mixedFrames + frames;
    // With 4,800 frames mixed and 480 asked for, the mix is due 200 ms after the moment of frame
    // 5,280.
    const bool isDue = force || now >= *m_start + durationOfMixFrames(end) + kLongestWaitForInput;
    // A lane that has had no sound yet has no anchor, and holds the mix back until it is due.
    const auto isReady = [&](const Lane& lane) {
        return lane.released || (lane.anchor && offsetOf(lane) + lane.nextPosition >= end);
    };
    // Nothing has changed at this point, so the caller can ask again for the same frames.
    if (!isDue && !std::ranges::all_of(inputs(), isReady))
        return {MixStatus::NotReady, m_mixedFrames};

    MixResult result{MixStatus::Mixed, m_mixedFrames};
    std::ranges::fill(stereo, 0.0f);
    for (std::size_t index = 0; index < m_inputCount; ++index)
        result.contributed[index] = addLane(m_lanes[index], stereo);
    // Moved only after the last lane, because addLane() reads the old value to find its place.
    m_mixedFrames = end;
    return result;
}

/// True when the input had anything for these frames.
bool RecordingAudioMixer::addLane(Lane& lane, std::span<float> stereo)
{
    const std::int64_t frames = std::ssize(stereo) / kMixChannels;
    // The wanted range in the lane's own positions: an anchor 240 frames into the video and 960
    // mixed frames give 720.
    const std::int64_t begin = m_mixedFrames - offsetOf(lane);
    const std::int64_t end = begin + frames;

    std::int64_t heard = 0;
    for (const QueuedBlock& block : lane.blocks) {
        if (block.position >= end)
            break;
        const std::int64_t last = std::min(end, block.end());
        for (std::int64_t at = std::max(begin, block.position); at < last; ++at, ++heard) {
            const float* frame = &block.samples[(at - block.position) * block.channels];
            float* sum = &stereo[(at - begin) * kMixChannels];
            sum[0] += static_cast<float>(frame[0] * m_gain);
            // For mono this is the same sample again, so it sounds on both sides; for stereo it is
            // the right one.
            sum[1] += static_cast<float>(frame[block.channels - 1] * m_gain);
        }
    }
    // A block that reaches beyond this mix stays queued, and the next mix takes up the rest of it.
    dropBlocksBefore(lane, m_mixedFrames + frames);
    lane.counters.silence += frames - heard;
    return heard > 0;
}

std::int64_t RecordingAudioMixer::offsetOf(const Lane& lane) const
{
    return lane.anchor && m_start ? nearestMixFrames(*lane.anchor - *m_start) : 0;
}

void RecordingAudioMixer::popLaneChunk(Lane& lane)
{
    --m_queuedBlocks;
    m_queuedBytes -= lane.blocks.front().samples.size() * sizeof(float);
    lane.blocks.pop_front();
}

void RecordingAudioMixer::dropBlocksBefore(Lane& lane, std::int64_t mixPosition)
{
    const std::int64_t position = mixPosition - offsetOf(lane);
    while (!lane.blocks.empty() && lane.blocks.front().end() <= position)
        popLaneChunk(lane);
}

void RecordingAudioMixer::forgetTimeline(Lane& lane)
{
    // Popped one at a time so that the shared totals stay right. The next block then sets a new
    // anchor at position 0.
    while (!lane.blocks.empty())
        popLaneChunk(lane);
    lane.anchor.reset();
    lane.nextPosition = 0;
}

std::int64_t RecordingAudioMixer::mixedFrames() const
{
    const std::lock_guard lock(m_mutex);
    return m_mixedFrames;
}

std::array<LaneCounters, kMostInputs> RecordingAudioMixer::counters() const
{
    const std::lock_guard lock(m_mutex);
    std::array<LaneCounters, kMostInputs> all;
    std::ranges::transform(m_lanes, all.begin(), &Lane::counters);
    return all;
}

// Full scale is uneven: -1.0 gives -32768, while 1.0 would give 32768 and is clipped to 32767.
std::int16_t toPcm16(float value)
{
    constexpr float kFullScale = 32768;
    if (!std::isfinite(value))
        return 0;
    return static_cast<std::int16_t>(std::lround(std::clamp(value * kFullScale, -kFullScale, kFullScale - 1)));
}

} // namespace rerovo_vuz::recording
