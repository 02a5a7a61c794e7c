/*
 * Records how audio timestamps behave on their way to the mix. Captured blocks update statistics
 * for each lane, which reportTimeline prints to the console about once a second and once more at
 * the end. When the environment variable names a folder, blocks are also written out, the samples
 * to raw float files and the timing to one CSV whose rows point into them. One mutex guards the
 * state that write and reportTimeline share.
 */
#include "audio/audio_diagnostics.h"

#include "base/console.h"
#include "base/text.h"

#include <QString>

namespace rerovo_vuz::recording {
namespace {

/// A minute of the mix.
constexpr std::size_t kMostFloatsPerFile = std::size_t{60} * kMixRate * kMixChannels;
// Counts the rows of all stages and lanes together, as they share one CSV.
constexpr std::size_t kMostRows = 100'000;
constexpr auto kReportInterval = 1s;

long long nanoseconds(HostTime time)
{
    return time.count();
}

} // namespace

AudioTimestampDiagnostics::AudioTimestampDiagnostics()
{
    const QString folder = qEnvironmentVariable("REROVO_VUZ_AUDIO_DIAGNOSTICS_DIR");
    if (folder.isEmpty())
        return;
    // The host time in the name keeps runs in the same folder apart. UTF-16 carries a folder name
    // with any characters into the path.
    m_prefix = (folder + "/audio-" + QString::number(nanoseconds(hostNow()))).toStdU16String();
    m_csv.open(pathEndingIn(".csv"));
    m_csv << "stage,lane,token,position,position_valid,host_ns,arrival_host_ns,discontinuity,rate,channels,frames,"
             "file_value_offset,raw_host_ns,timestamp_error,timestamp_reset\n";
}

std::filesystem::path AudioTimestampDiagnostics::pathEndingIn(const std::string& suffix) const
{
    // concat adds no separator, so "audio-5" becomes "audio-5.csv" and not a folder with a file in
    // it.
    return std::filesystem::path(m_prefix).concat(suffix);
}

void AudioTimestampDiagnostics::LaneStatistics::add(LaneToken from, const AudioBlock& block)
{
    const AudioTimingInfo& timing = block.timing;
    // A changed token starts a new baseline, so drift is not measured across two different sources
    // on one lane.
    if (std::exchange(token, from) != from) {
        baseHost = block.host;
        basePosition = timing.position;
    }
    timestampWarnings += timing.timestampError ? 1 : 0;
    position = timing.position;
    rawHost = timing.rawHost == HostTime::zero() ? block.host : timing.rawHost;
    arrivalDelay = timing.arrival - block.host;
    // Drift is the host time passed since the baseline, less the time that the frames account for.
    // At 48000 Hz, 48000 frames make 1 s; if the host clock moved 1.002 s, drift is 2 ms.
    drift = block.host - baseHost - platform::durationOfFrames<HostTime>(timing.position - basePosition, block.rate);
}

void AudioTimestampDiagnostics::write(AudioStage stage, std::size_t lane, LaneToken token, const AudioBlock& block)
{
    if (lane >= kMostInputs || block.samples.empty() || block.rate == 0)
        return;
    const std::lock_guard lock(m_mutex);
    if (stage == AudioStage::Captured)
        m_lanes[lane].add(token, block);
    if (m_csv.is_open())
        writeFiles(stage, lane, token, block);
}

void AudioTimestampDiagnostics::writeFiles(AudioStage stage, std::size_t lane, LaneToken token, const AudioBlock& block)
{
    // Each stage has a run of kMostInputs files, one for each lane. If that were 4, stage 1 and
    // lane 2 would give file 6; the mix uses the first of its run.
    const std::size_t index = static_cast<std::size_t>(stage) * kMostInputs + (stage == AudioStage::Mixed ? 0 : lane);
    RawFile& raw = m_rawFiles[index];
    // A block that does not fit is left out whole, samples and row alike; a later, smaller one may
    // still fit.
    if (raw.floats + block.samples.size() > kMostFloatsPerFile || m_rows >= kMostRows)
        return;
    if (!raw.stream.is_open())
        raw.stream.open(pathEndingIn('-' + std::to_string(index) + ".f32"), std::ios::binary);
    if (!raw.stream.write(reinterpret_cast<const char*>(block.samples.data()),
                          static_cast<std::streamsize>(block.samples.size_bytes())))
        return;

    const AudioTimingInfo& timing = block.timing;
    m_csv << formatText("%u,%zu,%llu,%lld,1,%lld,%lld,%d,%u,%u,%zu,%zu,%lld,%d,%d\n", static_cast<unsigned>(stage),
                        lane, static_cast<unsigned long long>(token), static_cast<long long>(timing.position),
                        nanoseconds(block.host), nanoseconds(timing.arrival), timing.discontinuity, block.rate,
                        block.channels, static_cast<std::size_t>(block.frames()), raw.floats,
                        nanoseconds(timing.rawHost), timing.timestampError, timing.timestampReset);
    // Moved on only after the row is written, so a row holds the offset where its block starts, in
    // floats and not bytes: after a first block of 960, the second row says 960, which is byte
    // 3840.
    raw.floats += block.samples.size();
    ++m_rows;
}

void AudioTimestampDiagnostics::reportTimeline(const RecordingAudioMixer& mixer, std::uint64_t recordingGeneration,
                                               HostTime now, bool final)
{
    std::unique_lock lock(m_mutex);
    if (!final && now - m_lastReport < kReportInterval)
        return;
    m_lastReport = now;
    const auto lanes = m_lanes;
    if (final) {
        for (RawFile& raw : m_rawFiles)
            raw.stream.flush();
        m_csv.flush();
    }
    // The console is written from the copy, without the lock, so that slow output does not hold up
    // a thread in write.
    lock.unlock();

    const auto counters = mixer.counters();
    for (std::size_t index = 0; index < kMostInputs; ++index) {
        const LaneCounters& count = counters[index];
        const LaneStatistics& lane = lanes[index];
        writeConsoleError(
            formatText("[AudioTimeline] session=%llu lane=%zu consumed=%llu received=%llu silence=%llu late=%llu "
                       "discontinuities=%llu position=%lld host_ns=%lld arrival_delay_ns=%lld drift_ns=%lld "
                       "timestamp_warnings=%llu final=%d",
                       static_cast<unsigned long long>(recordingGeneration), index,
                       static_cast<unsigned long long>(mixer.mixedFrames()), count.received, count.silence, count.late,
                       count.discontinuities, lane.position, nanoseconds(lane.rawHost), nanoseconds(lane.arrivalDelay),
                       nanoseconds(lane.drift), lane.timestampWarnings, final));
    }
}

} // namespace rerovo_vuz::recording
