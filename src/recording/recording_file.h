#pragma once

#include "platform/files.h"
#include "platform/mp4_writers.h"
#include "recording/recording_failure.h"

#include <functional>

namespace rerovo_vuz {

enum class MediaTrack { Video, Audio };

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

    /// Hands a sample to the writer, and remembers whether it took it, for a file that is finished after the take
    /// gave up on it.
    Status write(MediaTrack track, const std::function<Status(platform::Mp4Writer&)>& use);
    /// Completes the file: its index, the fsync and the close.
    Status finalize();
    /// After the writer has finalised it: checks that there is a file.
    std::string verify();
    /// 0 before verify().
    std::uint64_t size() const { return m_size; }

    /// When this fails, the file stays under its temporary name.
    std::string publishRecordingFile();
    /// Deletes the temporary file, if it is this recording's. One that stays is named in the log.
    Status discard();
    /// On behalf of a take that had given up on its file when a call into it did not return, once that call has
    /// returned: completes what the take began, and keeps the file under its temporary name when it is then whole,
    /// as a take that is complete but could not be published is kept; deletes it when it cannot be made whole. All
    /// of that is said in the log, since no one waits for it any more. Never publishes. The temporary name when the
    /// file is kept, or nothing.
    std::optional<std::string> finishAfterStall();

private:
    platform::OpenedMp4Writer openWriter(const platform::H264Format& video);
    StepOutcome checkFinalNameIsFree() const;
    /// Gives the file its final name.
    Status rename();
    /// False once someone has put another file in the place of ours.
    bool tempPathNamesOurFile() const;
    /// What discard() does, but for a file that is made again.
    Status removeOurFile();
    /// Why the file cannot be kept as it is now, or an empty text.
    std::string completeAfterStall();
    /// Lets the file stay under its temporary name, as the user's.
    void keep();

    const std::string m_finalPath;
    int m_tempChoice = 1;
    std::string m_tempPath;
    std::unique_ptr<platform::Mp4Writer> m_writer;
    bool m_ownsTempFile = false;
    bool m_published = false;
    /// Complete, and left under its temporary name for the user.
    bool m_kept = false;
    /// The take chose to delete it.
    bool m_condemned = false;
    /// What the writer was given: whether a picture is in the file, and whether any call failed or threw.
    bool m_hasPicture = false;
    bool m_writeFailed = false;
    std::optional<Status> m_finalizeStatus;
    /// Empty when the system could not tell.
    std::optional<platform::FileIdentity> m_tempFile;
    bool m_hasDeviceManager = false;
    std::uint64_t m_size = 0;
};

/// Writes a failure of the start to standard error, and returns it.
std::string echoToStandardError(std::string text);

} // namespace rerovo_vuz
