#pragma once

#include "base/status.h"
#include "platform/encoded_media.h"
#include "platform/files.h"
#include "platform/port.h"

#include <optional>
#include <string>

namespace rerovo_vuz::platform {

struct WriterInspection {
    /// Whether the writer can tell what it does to the video.
    bool inspected = false;
    bool foundEncoder = false;
};

/// Puts samples that are encoded already into one MP4 file. One thread at a time.
///
/// Files::remove() refuses the file for as long as its writer exists. Destroying the writer before finalize()
/// abandons the file as it is.
class Mp4Writer {
public:
    virtual ~Mp4Writer() = default;

    /// At most once, before beginWriting().
    virtual Status addAudioStream(const AacFormat& format) = 0;
    virtual Status beginWriting() = 0;
    virtual WriterInspection inspectVideoStream() = 0;

    /// The first video sample brings the parameter sets.
    virtual Status writeVideo(const EncodedSample& sample) = 0;
    /// Times rise, and may begin below zero to cover the encoder's priming. Audio may run ahead of or behind video.
    virtual Status writeAudio(const EncodedSample& sample) = 0;

    /// Completes the file and closes it, so that it can be renamed.
    virtual Status finalize() = 0;
    /// After finalize(): status::kFileInvalid when the file no longer holds what was written, because someone cut it
    /// short meanwhile.
    virtual Status verifyFile() = 0;
};

/// In the order in which they are taken.
enum class WriterStep {
    CreateAttributes,
    ConfigureAttributes,
    CreateWriter,
    CreateOutputType,
    ConfigureOutputType,
    AddVideoStream,
    CreateInputType,
    SetInputType,
};

struct OpenedMp4Writer {
    Status status;
    WriterStep failedStep = WriterStep::CreateWriter;
    /// Whether open() created the file, which then stays when a later step fails.
    bool createdFile = false;
    /// Of the file that open() created, taken from what created it, so that no other file can pass for it. Empty
    /// where the system cannot tell.
    std::optional<FileIdentity> file;
    /// How giving the writer a Direct3D device went, on platforms that try. A writer works without one.
    std::optional<Status> deviceManager;
    std::unique_ptr<Mp4Writer> writer;
};

/// Any thread.
class Mp4Writers {
public:
    virtual ~Mp4Writers() = default;

    /// Creates the file, whatever its suffix, with one video stream. The parameter sets in `video` are ignored.
    /// What has the name already stays as it is: status::kSharingViolation when another writer has it, else
    /// status::kAlreadyExists. status::kNotSeekable, with `createdFile`, where the file could not be finished because
    /// its folder takes writes only in order; a writer that can find that out does so here, rather than at the end.
    virtual OpenedMp4Writer open(const std::string& path, const H264Format& video) = 0;
};

Port<Mp4Writers>& mp4Writers();

} // namespace rerovo_vuz::platform
