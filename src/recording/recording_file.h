#pragma once

#include "platform/files.h"
#include "platform/mp4_writers.h"
#include "recording/recording_failure.h"

namespace rerovo_vuz {

/// "clip.mp4" is recorded as "clip.part.mp4", and so is "clip". When that name is taken, the second choice is
/// "clip.part-2.mp4", and so on.
std::string recordingTempPath(const std::string& finalPath, int choice = 1);

/// The file of one recording. It grows under a temporary name, and gets its final name only when it is complete and
/// nothing else has that name. One thread at a time.
///
/// The steps that return a string give the text of their failure, or an empty one; those of the start give their
/// failure with its code.
class RecordingFile {
public:
    explicit RecordingFile(const std::string& finalPath);

    /// Makes sure that the final name is free.
    StepOutcome prepare();
    /// Creates the temporary file under the first free name, so that whatever has the others stays as it is: a
    /// take that could not be published, another recording's file, or one of the user's.
    StepOutcome create(const platform::H264Format& video);
    /// Starts over with video only, because a writer cannot take a stream back.
    Status recreate(const platform::H264Format& video);

    /// Changes only while create() or recreate() runs.
    const std::string& tempPath() const { return m_tempPath; }

    /// Null before create() and after the file was published or discarded.
    platform::Mp4Writer* writer() const { return m_writer.get(); }
    bool hasDeviceManager() const { return m_hasDeviceManager; }

    /// After the writer has finalised it: checks that there is a file.
    std::string verify();
    /// 0 before verify().
    std::uint64_t size() const { return m_size; }

    /// When this fails, the file stays under its temporary name.
    std::string publishRecordingFile();
    /// Deletes the temporary file, if it is this recording's. One that stays is named in the log.
    Status discard();
    /// discard(), on behalf of a take that had given up on its file when a call into it did not return: said in
    /// the log, since no one waits for it any more.
    void discardAfterStall();

private:
    platform::OpenedMp4Writer openWriter(const platform::H264Format& video);
    StepOutcome checkFinalNameIsFree() const;
    /// Gives the file its final name.
    Status rename();
    /// False once someone has put another file in the place of ours.
    bool tempPathNamesOurFile() const;

    const std::string m_finalPath;
    int m_tempChoice = 1;
    std::string m_tempPath;
    std::unique_ptr<platform::Mp4Writer> m_writer;
    bool m_ownsTempFile = false;
    bool m_published = false;
    /// Empty when the system could not tell.
    std::optional<platform::FileIdentity> m_tempFile;
    bool m_hasDeviceManager = false;
    std::uint64_t m_size = 0;
};

/// Writes a failure of the start to standard error, and returns it.
std::string echoToStandardError(std::string text);

} // namespace rerovo_vuz
