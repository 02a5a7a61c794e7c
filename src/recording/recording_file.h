#pragma once

#include "platform/mp4_writers.h"

namespace rerovo_vuz {

/// "clip.mp4" is recorded as "clip.part.mp4", and so is "clip".
std::string recordingTempPath(const std::string& finalPath);

/// The file of one recording. It grows under a temporary name, and gets its final name only when it is complete and
/// nothing else has that name. One thread at a time.
///
/// The steps that return a string give the text of their failure, or an empty one.
class RecordingFile {
public:
    explicit RecordingFile(const std::string& finalPath);

    /// Makes sure that the final name is free, and removes a temporary file that an earlier run left behind.
    std::string prepare();
    std::string create(const platform::H264Format& video);
    /// Starts over with video only, because a writer cannot take a stream back.
    Status recreate(const platform::H264Format& video);

    /// Null before create() and after the file was published or discarded.
    platform::Mp4Writer* writer() const { return m_writer.get(); }
    bool hasDeviceManager() const { return m_hasDeviceManager; }

    /// After the writer has finalised it: checks that there is a file.
    std::string verify();
    /// 0 before verify().
    std::uint64_t size() const { return m_size; }

    /// When this fails, the file stays under its temporary name.
    std::string publishRecordingFile();
    /// Deletes the temporary file, if it is this recording's.
    Status discard();

private:
    platform::OpenedMp4Writer openWriter(const platform::H264Format& video);
    std::string checkFinalNameIsFree() const;

    const std::string m_finalPath;
    const std::string m_tempPath;
    std::unique_ptr<platform::Mp4Writer> m_writer;
    bool m_ownsTempFile = false;
    bool m_hasDeviceManager = false;
    std::uint64_t m_size = 0;
};

/// Writes a failure of the start to standard error, and returns it.
std::string echoToStandardError(std::string text);

} // namespace rerovo_vuz
