#include "recording/recording_failure.h"

#include <gmock/gmock.h>

namespace rerovo_vuz {
namespace {

// The codes that the file and writer adapters give for the common failures of a file name, on either system, each
// with its own name. The system's errors on Linux are swept by the adapter's own test.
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
    };
    for (const auto& [status, name] : cases) {
        EXPECT_THAT(formatRecordingFailure("output_publish", status),
                    testing::HasSubstr(std::string(" native_reason=") + name + " reason="))
            << hresultToString(status);
    }
    EXPECT_THAT(formatRecordingFailure("output_publish", Status(0x80070001)),
                testing::HasSubstr("native_reason=unspecified"));
}

} // namespace
} // namespace rerovo_vuz
