#include "platform/files.h"
#include "platform/linux/posix.h"
#include "platform/mp4_writer_test.h"
#include "recording/recording_failure.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace rerovo_vuz::platform {
namespace {

using test::Mp4WriterTest;

bool isReadOnly(const char* folder)
{
    struct statvfs facts{};
    return ::statvfs(folder, &facts) == 0 && (facts.f_flag & ST_RDONLY) != 0;
}

// Each common failure of a file name reaches the caller as its own code. Where the failure can be brought about here,
// it is, through the ports; a full disk, a size limit, a medium that went away and a refusal that root would not meet
// are only looked up.
TEST_F(Mp4WriterTest, CommonFileFailuresKeepTheirOwnCodes)
{
    std::filesystem::create_directory_symlink("loop", test::pathOf(folder / "loop"));
    folder.write("file", "");
    folder.write("taken", "");
    std::uint64_t size = 0;
    using Attempt = std::function<Status()>;
    const auto stat = [&](std::string path) -> Attempt { return [path, &size] { return files()->stat(path, size); }; };
    const auto create = [&](std::string path) -> Attempt {
        return [this, path] { return mp4Writers()->open(path, format).status; };
    };

    const std::tuple<int, Status, Attempt> cases[] = {
        {ENOENT, status::kFileNotFound, stat(folder / "missing")},
        {ENOTDIR, status::kPathNotFound, stat(folder / "file/clip.mp4")},
        {ENAMETOOLONG, status::kNameTooLong, create(folder / std::string(300, 'a').c_str())},
        {ELOOP, status::kCannotResolveName, stat(folder / "loop/clip.mp4")},
        {EEXIST, status::kAlreadyExists, create(folder / "taken")},
        {EROFS, status::kWriteProtected, isReadOnly("/usr") ? create("/usr/clip.mp4") : nullptr},
        {EACCES, status::kAccessDenied, nullptr},
        {ENOSPC, status::kDiskFull, nullptr},
        {EFBIG, status::kFileTooLarge, nullptr},
        {ENOTCONN, status::kDeviceNotConnected, nullptr},
        {ESPIPE, status::kNotSeekable, nullptr},
    };
    std::set<std::uint32_t> codes;
    for (const auto& [error, expected, bringAbout] : cases) {
        SCOPED_TRACE(std::strerror(error));
        EXPECT_EQ(statusFromErrno(error), expected);
        if (bringAbout) {
            EXPECT_EQ(bringAbout(), expected);
        }
        codes.insert(expected.code());
    }
    EXPECT_EQ(codes.size(), std::size(cases));
    EXPECT_EQ(std::filesystem::file_size(test::pathOf(folder / "taken")), 0U);
    // FUSE aborts a write that is under way when its daemon dies.
    EXPECT_EQ(statusFromErrno(ECONNABORTED), status::kDeviceNotConnected);
}

// A failure text names the reason of every code that a system error can become, so that none reads as unexplained.
TEST(PosixErrors, EveryCodeThatAnErrorBecomesHasANameInFailureTexts)
{
    std::set<std::uint32_t> codes;
    for (int error = 0; error < 4096; ++error)
        codes.insert(statusFromErrno(error).code());
    for (const std::uint32_t code : codes) {
        EXPECT_THAT(formatRecordingFailure("video_mux", Status(code)),
                    testing::Not(testing::HasSubstr("native_reason=unspecified")))
            << std::hex << code;
    }
}

// A pipe would keep its reader waiting for a writer that never comes; it is refused at once instead.
TEST(Files, ReadingAPipeOrADeviceIsRefusedWithoutWaiting)
{
    const test::ScratchFolder folder;
    ASSERT_EQ(::mkfifo(test::pathOf(folder / "pipe").c_str(), 0600), 0);
    std::string content;
    for (const std::string& path : {folder / "pipe", std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(files()->readRegularFile(path, 100, content), status::kFileInvalid);
        EXPECT_EQ(files()->checkRegularFile(path), status::kFileInvalid);
    }
}

} // namespace
} // namespace rerovo_vuz::platform
