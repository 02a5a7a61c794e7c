/*
 * Decouples capture from conversion: the capture thread fills chunks in a ring, and a second
 * thread takes them out, places them on a timeline, resamples them to the mix rate and submits
 * them to the session. Chunks that follow each other share a segment, and a break in the timeline
 * drains that segment and begins another. Errors on the second thread are thrown up to run(),
 * which marks the converter failed and fails the lane. Destruction is the regular end, and waits
 * until the ring and the resampler are empty.
 */
#include "audio/lane_converter.h"

#include "audio/lane_timeline.h"
#include "base/console.h"
#include "base/text.h"
#include "platform/resamplers.h"
#include "platform/threads.h"

namespace rerovo_vuz::recording {

using namespace platform;

namespace {

// The code becomes the exception's text, which run() writes to the console and compares with the
// one code it passes on.
void require(Status status, const char* code)
{
    if (status.failed())
        throw std::runtime_error(code);
}

/// A run of chunks that continue each other. They share one resampler, and are timed by counting its output.
/// Failures are thrown as std::runtime_error, with their code as the text.
class Segment {
public:
    Segment(ActiveLane lane, const AudioBlock& first, const LaneTimeline::Placement& placement)
        : m_lane(lane)
        , m_channels(first.channels)
        , m_start(placement.time)
        , m_reset(placement.reset)
    {
        // Audio already at the mix rate gets no resampler, and its samples are delivered as they
        // came.
        if (first.rate != kMixRate)
            require(resamplers()->create(first.rate, kMixRate, m_channels, m_resampler), "unsupported_format");
    }

    void feed(const AudioBlock& chunk)
    {
        // Kept beyond this call, because drain() delivers the resampler's remaining output with
        // the timing of the last chunk.
        m_timing = chunk.timing;
        m_output.clear();
        if (m_resampler)
            require(m_resampler->process(chunk.samples, m_output), "capture_failed");
        deliverOutput(m_resampler ? m_output : chunk.samples);
    }

    void drain()
    {
        m_output.clear();
        if (m_resampler)
            require(m_resampler->drain(m_output), "capture_failed");
        deliverOutput(m_output);
    }

private:
    void deliverOutput(std::span<const float> samples)
    {
        // A resampler may give nothing for a chunk. Returning here leaves m_reset set, so that the
        // first block with samples carries it.
        if (samples.empty())
            return;
        // The time is counted from the segment's start, not added up block by block, so rounding
        // does not build up. After 4,800 emitted frames, the next block starts 100 ms after
        // m_start.
        AudioBlock block{m_start + durationOfMixFrames(m_emitted), samples, kMixRate, m_channels, m_timing};
        // Until here the position counted the device's frames; the session gets it in mix frames,
        // derived from the block's time.
        block.timing.position = nearestMixFrames(block.host);
        block.timing.timestampReset = std::exchange(m_reset, false);

        AudioRecordingSession& session = m_lane.session;
        session.diagnostics().write(AudioStage::Converted, m_lane.index, m_lane.token, block);
        // An empty string means accepted. A refusal is thrown, which ends the conversion and fails
        // the lane.
        const std::string refusal = session.submitLanePcm(m_lane.index, m_lane.token, block, hostNow(), true);
        if (!refusal.empty())
            throw std::runtime_error(refusal);
        m_emitted += block.frames();
    }

    const ActiveLane m_lane;
    const std::uint32_t m_channels;
    const HostTime m_start;
    bool m_reset;
    /// Null at 48 kHz.
    std::unique_ptr<Resampler> m_resampler;
    std::vector<float> m_output;
    /// Of the latest chunk.
    AudioTimingInfo m_timing;
    std::int64_t m_emitted = 0;
};

// Splits the stream of chunks into segments, with at most one open at a time.
class Segmenter {
public:
    explicit Segmenter(ActiveLane lane)
        : m_lane(lane)
    {
    }

    void convert(const AudioBlock& chunk)
    {
        // The raw host time is filled in on a copy, for the diagnostics only; the segment gets the
        // chunk unchanged.
        AudioBlock captured = chunk;
        if (captured.timing.rawHost == HostTime::zero())
            captured.timing.rawHost = chunk.host;
        m_lane.session.diagnostics().write(AudioStage::Captured, m_lane.index, m_lane.token, captured);

        const auto placement =
            m_timeline.place(chunk.host, chunk.timing.arrival, durationOfFrames<HostTime>(chunk.frames(), chunk.rate));
        if (!placement)
            return;
        // The old segment is drained first, since its tail belongs before the new chunk. The new
        // one takes its rate and channels from this chunk.
        if (!m_segment || !placement->contiguous) {
            drain();
            m_segment.emplace(m_lane, chunk, *placement);
        }
        m_segment->feed(chunk);
    }

    void drain()
    {
        if (m_segment)
            m_segment->drain();
    }

private:
    const ActiveLane m_lane;
    LaneTimeline m_timeline;
    std::optional<Segment> m_segment;
};

} // namespace

AudioLaneConverter::AudioLaneConverter(ActiveLane lane, std::uint32_t channels)
    : m_lane(lane)
    , m_ring(channels)
{
    // Started last, because the thread uses the other members at once.
    m_thread.start("audio-convert", [this] { run(); });
}

AudioLaneConverter::~AudioLaneConverter()
{
    // The flag is set before the wake, so the woken thread sees it. The join then lasts until the
    // loop has emptied the ring.
    m_stop = true;
    wake();
    m_thread.join();
}

std::span<float> AudioLaneConverter::nextSamples()
{
    const std::span<float> room = m_ring.nextSamples();
    if (room.empty()) {
        // Only the flag is set here; the converter's thread turns it into the reported failure.
        m_failed = true;
        wake();
    }
    return room;
}

void AudioLaneConverter::push(const AudioBlock& chunk)
{
    m_ring.push(chunk);
    wake();
}

// Callers change the ring or a flag before this, without the mutex. Were the mutex not passed
// through, the notification could fall between the thread's check and its sleep, and be lost.
void AudioLaneConverter::wake()
{
    // The thread has then either not looked yet, or is waiting.
    m_mutex.lock();
    m_mutex.unlock();
    m_changed.notify_one();
}

void AudioLaneConverter::run()
{
    const char* code = "capture_failed";
    try {
        // Success returns from inside the block. An apartment that fails, like a caught exception,
        // goes on to the failure at the end.
        if (const ThreadApartment apartment(Apartment::MultiThreaded); apartment.status().succeeded()) {
            audioLaneConverterLoop();
            return;
        }
    } catch (const std::exception& error) {
        writeConsoleError(formatText("[AudioCapture] lane=%zu token=%llu failure=%s", m_lane.index,
                                     static_cast<unsigned long long>(m_lane.token), error.what()));
        // Other texts, such as "queue_overflow", stay in the console, and the session is given
        // "capture_failed".
        if (std::string_view(error.what()) == "unsupported_format")
            code = "unsupported_format";
    } catch (...) {
        // It has no text of its own, but the console still says which lane it ended.
        writeConsoleError(formatText("[AudioCapture] lane=%zu token=%llu failure=unknown", m_lane.index,
                                     static_cast<unsigned long long>(m_lane.token)));
    }
    m_failed = true;
    m_lane.fail(code);
}

void AudioLaneConverter::audioLaneConverterLoop()
{
    Segmenter segments(m_lane);
    for (;;) {
        // Read before the ring: only then does an empty ring prove that nothing is left.
        const bool stop = m_stop;
        // An overflow abandons the chunks still queued, as the sound after them is already lost.
        if (m_failed)
            throw std::runtime_error("queue_overflow");

        // The chunk is used in place, so it is popped only once it has been converted.
        if (const AudioBlock* chunk = m_ring.front()) {
            segments.convert(*chunk);
            m_ring.pop();
        } else if (stop) {
            return segments.drain();
        } else {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_ring.front() || m_stop || m_failed; });
        }
    }
}

} // namespace rerovo_vuz::recording
