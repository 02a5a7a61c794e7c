#pragma once

#include "audio/audio_timing.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace rerovo_vuz::recording {

/// In frames, but for the discontinuities.
struct LaneCounters {
    unsigned long long received = 0;
    unsigned long long silence = 0;
    unsigned long long late = 0;
    unsigned long long discontinuities = 0;
};

/// Holds the sound of up to four inputs on one timeline, and sums it into stereo. Position 0 is the start of the
/// video. The gain is fixed, so that no input gets louder because another one fails. Any thread.
class RecordingAudioMixer {
public:
    static constexpr std::int64_t kMostFramesPerMix = 480;

    enum class MixStatus { Mixed, NotReady, Refused };

    struct MixResult {
        MixStatus status = MixStatus::Refused;
        std::int64_t position = 0;
        std::array<bool, kMostInputs> contributed{};
    };

    /// Throws std::invalid_argument for too many inputs.
    explicit RecordingAudioMixer(std::size_t inputCount);

    /// Fixes position 0; only the first call counts.
    void start(HostTime host);

    /// Returns the code of the refusal, or an empty one. Sound that comes too late is counted and dropped.
    std::string placeLanePcm(std::size_t index, const AudioBlock& block);
    /// Drops the input's sound, and stops waiting for it.
    void clearLane(std::size_t index);
    /// Drops the input's sound, and waits for it again.
    void awaitLane(std::size_t index);

    /// Fills `stereo` with the next frames. It is not ready while an input lacks them, unless they are long overdue or
    /// `force` is set.
    MixResult mixFrames(std::span<float> stereo, HostTime now, bool force);

    std::int64_t mixedFrames() const;
    std::array<LaneCounters, kMostInputs> counters() const;

private:
    struct QueuedBlock {
        /// In frames from the input's anchor.
        std::int64_t position = 0;
        std::uint32_t channels = 1;
        std::vector<float> samples;

        std::int64_t end() const { return position + std::ssize(samples) / channels; }
    };

    struct RecordingAudioLaneBuffer {
        std::deque<QueuedBlock> blocks;
        /// The host time of the first block.
        std::optional<HostTime> anchor;
        std::int64_t nextPosition = 0;
        bool released = false;
        LaneCounters counters;
    };
    using Lane = RecordingAudioLaneBuffer;

    // These want the lock held.
    std::span<Lane> inputs() { return std::span(m_lanes).first(m_inputCount); }
    /// Where the anchor lies in the mix.
    std::int64_t offsetOf(const Lane& lane) const;
    bool countLateness(Lane& lane, std::int64_t position, std::int64_t frames) const;
    bool makeRoomFor(std::size_t bytes);
    bool addLane(Lane& lane, std::span<float> stereo);
    void popLaneChunk(Lane& lane);
    void dropBlocksBefore(Lane& lane, std::int64_t mixPosition);
    void forgetTimeline(Lane& lane);

    const std::size_t m_inputCount;
    const double m_gain;

    mutable std::mutex m_mutex;
    std::array<Lane, kMostInputs> m_lanes;
    std::optional<HostTime> m_start;
    std::int64_t m_mixedFrames = 0;
    std::size_t m_queuedBlocks = 0;
    std::size_t m_queuedBytes = 0;
};

/// Rounds to nearest and clips; what is not a finite number is silence.
std::int16_t toPcm16(float value);

} // namespace rerovo_vuz::recording
