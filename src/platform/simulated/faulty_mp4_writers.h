#pragma once

#include "platform/mp4_writers.h"

#include <functional>

namespace rerovo_vuz::simulation {

struct Mp4Faults {
    /// Fails with `failingStatus`.
    std::optional<platform::WriterStep> failingStep;
    Status failingStatus = status::kFail;
    Status addAudioStream;
    Status beginWriting;
    bool insertsEncoder = false;
    Status finalize;

    /// Runs once the real writer has created its file, and gets its name: whatever someone else does right then.
    std::function<void(const std::string& path)> afterCreate;

    /// Runs on the writing thread before the header is written, and may throw to play a writer out of memory.
    std::function<void()> beforeBeginWriting;
    /// These run on the writing thread, get the number of the sample from 0, and may block to play a slow disk.
    std::function<Status(std::uint64_t number)> beforeVideo;
    std::function<Status(std::uint64_t number)> beforeAudio;
    /// Runs on the finalising thread, before the real finalisation, and may block to play a link that went down.
    std::function<void()> beforeFinalize;
};

/// The real writers, with faults. Any thread.
class FaultyMp4Writers final : public platform::Mp4Writers {
public:
    /// For the writers that are opened from now on.
    void setFaults(Mp4Faults faults) { m_faults.set(std::move(faults)); }

    platform::OpenedMp4Writer open(const std::string& path, const platform::H264Format& video) override;

private:
    std::shared_ptr<platform::Mp4Writers> m_real = platform::mp4Writers().get();
    Guarded<Mp4Faults> m_faults;
};

} // namespace rerovo_vuz::simulation
