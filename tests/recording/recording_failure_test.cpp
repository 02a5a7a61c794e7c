#include "recording/recording_failure.h"

#include <gmock/gmock.h>

namespace rerovo_vuz {
namespace {

// The codes that the file, writer and encoder adapters give, on either system, each with its own name. The system's
// errors on Linux are swept by the adapter's own test.
TEST(RecordingFailure, NamesTheReasonOfEachCodeThatTheAdaptersGive)
{
    const std::pair<Status, const char*> cases[] = {
        {status::kWriteProtected, "write_protected"},
        {status::kNameTooLong, "name_too_long"},
        {status::kAlreadyExists, "already_exists"},
        {Status::fromWin32(80), "already_exists"},
        {status::kCannotResolveName, "cannot_resolve_name"},
        {status::kFileInvalid, "file_invalid"},
        {status::kFileTooLarge, "file_too_large"},
        {Status::fromWin32(123), "invalid_name"},
        {status::kSharingViolation, "sharing_violation"},
        {status::kNotInitialized, "not_initialized"},
        {status::kFail, "general_failure"},
        {status::kDeviceNotConnected, "device_not_connected"},
        {status::kNotAccepting, "not_accepting"},
        {status::kNeedMoreInput, "need_more_input"},
        {status::kUnexpected, "unexpected"},
        {status::kCodecNotFound, "codec_not_found"},
        {status::kNotImplemented, "not_implemented"},
        {status::kStreamChange, "stream_change"},
        {status::kInvalidTimestamp, "invalid_timestamp"},
        {status::kShutdown, "shutdown"},
        {status::kNotSeekable, "not_seekable"},
    };
    for (const auto& [status, name] : cases) {
        EXPECT_THAT(formatRecordingFailure("output_publish", status),
                    testing::HasSubstr(std::string(" native_reason=") + name + " reason="))
            << hresultToString(status);
    }
    EXPECT_THAT(formatRecordingFailure("output_publish", Status(0x80070001)),
                testing::HasSubstr("native_reason=unspecified"));
}

// A folder that can take a file's writes but not its finishing gives the caller a code of its own, at the start as
// during the take, since another folder is the remedy.
TEST(RecordingFailure, AFolderThatCannotFinishTheFileHasItsOwnCode)
{
    EXPECT_STREQ(startErrorCode(status::kNotSeekable), "output_not_seekable");
    EXPECT_STREQ(sessionErrorCode("container_finalize", status::kNotSeekable), "output_not_seekable");
    EXPECT_STREQ(startErrorCode(status::kIoDevice), "encoder_failed");
}

// Each way in which the writer fails to keep up has a name of its own, a sentence for the user, and the error code of
// the audio state by which callers tell a writer's failure from a spent deadline.
TEST(RecordingFailure, NamesEachWayOfFallingBehind)
{
    const std::tuple<const char*, Status, const char*> cases[] = {
        {"audio_mux_backlog", status::kNotAccepting, "mux_failed"},
        {"video_mux_backlog", status::kNotAccepting, "mux_failed"},
        {"audio_mux_wait", status::kFail, "mux_failed"},
        {"audio_mux_deadline", status::kTimeout, "cfr_deadline_exceeded"},
        {"mux_deadline", status::kTimeout, "cfr_deadline_exceeded"},
        {"video_mux_stalled", status::kTimeout, "cfr_deadline_exceeded"},
        {"audio_mux_stalled", status::kTimeout, "cfr_deadline_exceeded"},
        // These come at the end, where the audio state reads "finalize_failed" whatever the stage.
        {"container_finalize_stalled", status::kTimeout, "cfr_deadline_exceeded"},
        {"temp_file_stat_stalled", status::kTimeout, "cfr_deadline_exceeded"},
        {"output_publish_stalled", status::kTimeout, "cfr_deadline_exceeded"},
    };
    for (const auto& [stage, status, code] : cases) {
        EXPECT_NE(recordingFailureMessage(stage), recordingFailureMessage("no_such_stage")) << stage;
        EXPECT_STREQ(sessionErrorCode(stage, status), code) << stage;
    }
}

// A start that the folder did not answer says which call it gave up on, and gives the caller the code of any other
// failed start.
TEST(RecordingFailure, NamesEachCallOfTheStartThatDidNotReturn)
{
    for (const char* stage : {"output_file_stat_stalled", "temp_file_create_stalled", "container_begin_stalled"})
        EXPECT_NE(recordingFailureMessage(stage), recordingFailureMessage("no_such_stage")) << stage;
    EXPECT_STREQ(startErrorCode(status::kTimeout), "encoder_failed");
}

} // namespace
} // namespace rerovo_vuz
