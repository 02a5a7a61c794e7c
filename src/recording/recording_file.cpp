#include "recording/recording_file.h"

#include "base/console.h"
#include "base/logging.h"
#include "platform/files.h"
#include "recording/recording_failure.h"

#include <QDir>

#include <filesystem>

namespace rerovo_vuz {

using namespace platform;

namespace {

/// Each taken name is a take or a file that someone has yet to look at. This many of them mean that something else
/// is wrong, and the search would only hide it.
constexpr int kTempNameChoices = 100;

constexpr const char* kAnsweredLate = "Recording's file system answered after the take had given up on it";

std::string describeFailure(WriterStep step, Status status)
{
    const std::string code = hresultToString(status);
    switch (step) {
    case WriterStep::CreateAttributes:
        return echoToStandardError("创建属性失败: " + code);
    case WriterStep::ConfigureAttributes:
        return "配置 SinkWriter 性能属性失败: " + code;
    case WriterStep::CreateWriter:
        return echoToStandardError("创建 SinkWriter 失败: " + code);
    case WriterStep::CreateOutputType:
        return echoToStandardError("创建输出媒体类型失败: " + code);
    case WriterStep::ConfigureOutputType:
        return "配置 H.264 输出类型失败: " + code;
    case WriterStep::AddVideoStream:
        return echoToStandardError("添加视频流失败: " + code);
    case WriterStep::CreateInputType:
        return echoToStandardError("创建输入媒体类型失败: " + code);
    case WriterStep::SetInputType:
        break;
    }
    return echoToStandardError("设置输入媒体类型失败: " + code);
}

/// The host may change its working folder before the file is published.
std::string anchored(const std::string& path)
{
    if (path.empty() || QDir::isAbsolutePath(QString::fromStdString(path)))
        return path;
    std::error_code error;
    const std::u8string folder = (std::filesystem::current_path(error) / "").u8string();
    return error ? path : std::string(folder.begin(), folder.end()) + path;
}

Status removeIfPresent(const std::string& path)
{
    const Status result = files()->remove(path);
    return isNotFound(result) ? status::kOk : result;
}

} // namespace

std::string echoToStandardError(std::string text)
{
    writeConsoleError(text);
    return text;
}

std::string recordingTempPath(const std::string& finalPath, int choice)
{
    const std::string mark = choice > 1 ? ".part-" + std::to_string(choice) : ".part";
    const auto last = finalPath.find_last_of("./\\");
    if (last == std::string::npos || finalPath[last] != '.')
        return finalPath + mark + ".mp4";
    return std::string(finalPath).insert(last, mark);
}

RecordingFile::RecordingFile(const std::string& finalPath)
    : m_finalPath(anchored(finalPath))
    , m_tempPath(recordingTempPath(m_finalPath))
{
}

StepOutcome RecordingFile::prepare()
{
    // The system would cut a path short at a NUL, and the two names could then be the same.
    if (m_finalPath.empty() || m_finalPath.find('\0') != std::string::npos)
        return FailureText{echoToStandardError("文件路径转换失败")};
    return checkFinalNameIsFree();
}

StepOutcome RecordingFile::checkFinalNameIsFree() const
{
    std::uint64_t size = 0;
    const Status result = files()->stat(m_finalPath, size);
    if (result.succeeded())
        return FailureText{formatRecordingFailure("output_already_exists")};
    if (isNotFound(result))
        return std::nullopt;
    return FailureText{formatRecordingFailure("output_file_stat", result), result};
}

OpenedMp4Writer RecordingFile::openWriter(const H264Format& video)
{
    OpenedMp4Writer opened;
    for (;; m_tempPath = recordingTempPath(m_finalPath, ++m_tempChoice)) {
        opened = mp4Writers()->open(m_tempPath, video);
        // What this attempt created is ours whatever went wrong after, and is not left behind for another name.
        const bool nameTaken = !opened.createdFile && opened.failedStep == WriterStep::CreateWriter
                            && (opened.status == status::kAlreadyExists || opened.status == status::kSharingViolation);
        if (!nameTaken || m_tempChoice == kTempNameChoices)
            break;
    }
    m_writer = std::move(opened.writer);
    m_ownsTempFile = opened.createdFile;
    m_tempFile = opened.file;
    if (FileIdentity identity; m_ownsTempFile && !m_tempFile && files()->identify(m_tempPath, identity).succeeded())
        m_tempFile = identity;
    m_hasDeviceManager = opened.deviceManager && opened.deviceManager->succeeded();
    return opened;
}

StepOutcome RecordingFile::create(const H264Format& video)
{
    const OpenedMp4Writer opened = openWriter(video);
    if (opened.deviceManager && opened.deviceManager->failed()) {
        logFormat(LogLevel::Warning, "Recording D3D manager unavailable; continue without resolution downgrade: hr=%s",
                  hresultToString(*opened.deviceManager).c_str());
    }
    if (opened.status.failed())
        return FailureText{describeFailure(opened.failedStep, opened.status), opened.status};
    return std::nullopt;
}

Status RecordingFile::recreate(const H264Format& video)
{
    const Status result = removeOurFile();
    return result.failed() ? result : openWriter(video).status;
}

Status RecordingFile::write(MediaTrack track, const std::function<Status(Mp4Writer&)>& use)
{
    if (!m_writer)
        return status::kNotInitialized;
    Status result;
    try {
        result = use(*m_writer);
    } catch (...) {
        m_writeFailed = true;
        throw;
    }
    m_writeFailed = m_writeFailed || result.failed();
    m_hasPicture = m_hasPicture || (track == MediaTrack::Video && result.succeeded());
    return result;
}

Status RecordingFile::finalize()
{
    // Should the writer throw, the file counts as one whose completion failed.
    m_finalizeStatus = status::kFail;
    m_finalizeStatus = m_writer ? m_writer->finalize() : status::kUnexpected;
    return *m_finalizeStatus;
}

std::string RecordingFile::verify()
{
    const Status result = files()->stat(m_tempPath, m_size);
    if (result.failed() && !isNotFound(result))
        return formatRecordingFailure("temp_file_stat", result);
    return result.failed() || m_size == 0 ? formatRecordingFailure("temp_file_missing_or_empty") : "";
}

bool RecordingFile::tempPathNamesOurFile() const
{
    FileIdentity named;
    return !m_tempFile || (files()->identify(m_tempPath, named).succeeded() && named == *m_tempFile);
}

std::string RecordingFile::publishRecordingFile()
{
    if (!tempPathNamesOurFile() || (m_writer && m_writer->verifyFile() == status::kFileInvalid)) {
        m_writer.reset();
        m_ownsTempFile = false;
        logFormat(LogLevel::Warning,
                  "Recording is complete but could not be published; %s no longer holds what it wrote, and is left "
                  "as it is",
                  m_tempPath.c_str());
        return formatRecordingFailure("output_publish", status::kFileInvalid);
    }

    std::string error;
    if (const StepOutcome taken = checkFinalNameIsFree())
        error = taken->text;
    else if (const Status result = rename(); result.failed())
        error = formatRecordingFailure("output_publish", result);
    m_published = error.empty();
    m_writer.reset();
    m_ownsTempFile = false;

    m_kept = !error.empty();
    if (m_kept) {
        logFormat(LogLevel::Warning, "Recording is complete but could not be published; it is kept as %s",
                  m_tempPath.c_str());
    }
    return error;
}

Status RecordingFile::rename()
{
    // The writer keeps its file open, and its lock with it, so that nobody can take the file before it has its name.
    const Status renamed = files()->renameWithoutReplacing(m_tempPath, m_finalPath);
    if (renamed != status::kBusy || !m_writer)
        return renamed;
    // An SMB share renames no file that is open. Closing it gives up the lock for the instant of the renaming.
    m_writer.reset();
    return tempPathNamesOurFile() ? files()->renameWithoutReplacing(m_tempPath, m_finalPath) : status::kFileInvalid;
}

Status RecordingFile::discard()
{
    m_condemned = true;
    return removeOurFile();
}

Status RecordingFile::removeOurFile()
{
    m_writer.reset();
    if (!m_ownsTempFile)
        return status::kOk;

    // Whatever stays is named, so that the user can find it.
    FileIdentity named;
    const Status looked = m_tempFile ? files()->identify(m_tempPath, named) : status::kOk;
    if (isNotFound(looked)) {
        // After a lazy unmount, say, the name is gone here, though the server may still hold the file.
        m_ownsTempFile = false;
        logFormat(LogLevel::Warning, "Recording's temporary file %s was gone before it could be removed",
                  m_tempPath.c_str());
        return status::kOk;
    }
    if (looked.succeeded() && m_tempFile && named != *m_tempFile) {
        m_ownsTempFile = false;
        logFormat(LogLevel::Warning,
                  "Recording's temporary file %s is left as it is: its name has gone to another file",
                  m_tempPath.c_str());
        return status::kOk;
    }
    const Status result = looked.failed() ? looked : removeIfPresent(m_tempPath);
    m_ownsTempFile = result.failed();
    if (result.failed()) {
        logFormat(LogLevel::Warning, "Recording's temporary file %s could not be removed: hr=%s", m_tempPath.c_str(),
                  hresultToString(result).c_str());
    }
    return result;
}

std::optional<std::string> RecordingFile::finishAfterStall()
{
    if (m_published) {
        logFormat(LogLevel::Warning, "%s: the take was published as %s all the same, though it was reported failed",
                  kAnsweredLate, m_finalPath.c_str());
        return std::nullopt;
    }
    // The publication that did not return has failed since, and said where the file is kept.
    if (m_kept)
        return m_tempPath;

    // Only a take that has a picture in it is worth keeping; one whose start did not return never began.
    if (m_ownsTempFile && !m_condemned && m_hasPicture) {
        const std::string fault = completeAfterStall();
        if (fault.empty()) {
            keep();
            logFormat(LogLevel::Warning, "%s: the take is complete, and kept as %s", kAnsweredLate, m_tempPath.c_str());
            return m_tempPath;
        }
        if (!m_ownsTempFile)
            return std::nullopt;
        logFormat(LogLevel::Warning, "%s, but %s cannot be made whole (%s), so it goes", kAnsweredLate,
                  m_tempPath.c_str(), fault.c_str());
    }

    const bool owned = m_ownsTempFile;
    if (const Status result = discard(); result.failed()) {
        logFormat(LogLevel::Warning, "%s, but %s could not be deleted: hr=%s", kAnsweredLate, m_tempPath.c_str(),
                  hresultToString(result).c_str());
    } else if (owned) {
        logFormat(LogLevel::Warning, "%s: %s is deleted", kAnsweredLate, m_tempPath.c_str());
    } else {
        // The call was the look at the final name, or a creation that made no file; a file found under another's
        // name has its own line.
        logFormat(LogLevel::Warning, "%s: the take has no file of its own there to delete", kAnsweredLate);
    }
    return std::nullopt;
}

std::string RecordingFile::completeAfterStall()
{
    if (m_writeFailed)
        return "a write into it failed";
    if (!m_finalizeStatus)
        static_cast<void>(finalize());
    if (m_finalizeStatus->failed())
        return "its completion failed: hr=" + hresultToString(*m_finalizeStatus);
    if (std::string fault = verify(); !fault.empty())
        return fault;
    if (!tempPathNamesOurFile() || m_writer->verifyFile() == status::kFileInvalid) {
        m_writer.reset();
        m_ownsTempFile = false;
        logFormat(LogLevel::Warning, "%s, but %s no longer holds what it wrote, and is left as it is", kAnsweredLate,
                  m_tempPath.c_str());
        return "it no longer holds what was written";
    }
    return "";
}

void RecordingFile::keep()
{
    m_writer.reset();
    m_ownsTempFile = false;
    m_kept = true;
}

} // namespace rerovo_vuz
