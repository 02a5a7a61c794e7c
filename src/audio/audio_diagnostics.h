#pragma once

#include "audio/audio_mixer.h"

#include <filesystem>
#include <fstream>

namespace rerovo_vuz::recording {

/// The numbers are those of the CSV file.
enum class AudioStage { Captured = 0, Converted = 1, Mixed = 2 };

/// Shows how the sound of a session moved through time: always on standard error, and block by block in files when
/// REROVO_VUZ_AUDIO_DIAGNOSTICS_DIR names a folder. A file that cannot be written is passed over in silence.
/// Any thread.
class AudioTimestampDiagnostics {
public:
    AudioTimestampDiagnostics();

    void write(AudioStage stage, std::size_t lane, LaneToken token, const AudioBlock& block);
    /// At most once a second, unless it is the final one.
    void reportTimeline(const RecordingAudioMixer& mixer, std::uint64_t recordingGeneration, HostTime now, bool final);

private:
    /// Of the captured sound.
    struct LaneStatistics {
        LaneToken token = 0;
        HostTime baseHost{};
        std::int64_t basePosition = 0;
        unsigned long long timestampWarnings = 0;
        long long position = 0;
        HostTime rawHost{};
        HostTime arrivalDelay{};
        HostTime drift{};

        void add(LaneToken from, const AudioBlock& block);
    };

    struct RawFile {
        std::ofstream stream;
        std::size_t floats = 0;
    };

    // These want the lock held.
    void writeFiles(AudioStage stage, std::size_t lane, LaneToken token, const AudioBlock& block);
    std::filesystem::path pathEndingIn(const std::string& suffix) const;

    std::mutex m_mutex;
    std::filesystem::path m_prefix;
    std::ofstream m_csv;
    /// The captured sound of each lane, then the converted sound of each, then the mix.
    std::array<RawFile, 2 * kMostInputs + 1> m_rawFiles;
    std::array<LaneStatistics, kMostInputs> m_lanes;
    std::size_t m_rows = 0;
    HostTime m_lastReport{};
};

} // namespace rerovo_vuz::recording
