#include "platform/files.h"
#include "platform/linux/exclusive_file.h"
#include "platform/linux/posix_rename.h"
#include "platform/mp4_writer_test.h"
#include "platform/mp4_writers.h"
#include "platform/port_test.h"
#include "support/log_capture.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

using test::Mp4WriterTest;

/// From now on this system call fails on the calling thread.
bool refuseSystemCall(std::uint32_t number, std::uint32_t error)
{
    sock_filter steps[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{std::size(steps), steps};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(PlainFileSystems, RenameWithoutReplacingAllTheSame)
{
    const auto rename = [] {
        const test::ScratchFolder folder;
        folder.write("ours", "ours");
        folder.write("theirs", "not ours");

        EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "theirs"), status::kAlreadyExists);
        EXPECT_EQ(files()->renameWithoutReplacing(folder / "gone", folder / "free"), status::kFileNotFound);
        ASSERT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "free"), status::kOk);
        EXPECT_EQ(std::filesystem::file_size(folder / "theirs"), 8U);
        EXPECT_EQ(std::filesystem::file_size(folder / "free"), 4U);
        EXPECT_FALSE(std::filesystem::exists(folder / "ours"));
    };

    // A network share that does not know the flag; a memory card or an SMB share that has no links either; and a
    // WebDAV mount, whose link answers EIO.
    using Refusals = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Refusals roads[] = {
        {{SYS_renameat2, EINVAL}},
        {{SYS_renameat2, EINVAL}, {SYS_linkat, EPERM}},
        {{SYS_renameat2, EINVAL}, {SYS_linkat, EIO}},
    };
    for (const Refusals& refusals : roads) {
        SCOPED_TRACE(refusals.size() == 1 ? "link" : std::strerror(static_cast<int>(refusals.back().second)));
        std::jthread([&] {
            for (const auto& [call, error] : refusals) {
                ASSERT_TRUE(refuseSystemCall(call, error));
            }
            rename();
        }).join();
    }
}

// Only from the link that follows a renaming which did not know the flag does EIO mean a folder without links;
// from the renaming itself it is the medium failing, and nothing is renamed.
TEST(PlainFileSystems, AnIoErrorOfTheRenamingIsAFailure)
{
    const test::ScratchFolder folder;
    folder.write("ours", "ours");
    std::jthread([&] {
        ASSERT_TRUE(refuseSystemCall(SYS_renameat2, EIO));
        ASSERT_TRUE(refuseSystemCall(SYS_linkat, EIO));
        EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "free"), status::kIoDevice);
    }).join();
    EXPECT_EQ(std::filesystem::file_size(folder / "ours"), 4U);
    EXPECT_FALSE(std::filesystem::exists(folder / "free"));
}

// Some network file systems give each name of a file an inode number of its own, so after the link the old name is
// held against itself. When it cannot be, it stays, and the log says so.
TEST(PlainFileSystems, ALinkKeepsTheOldNameThatItCannotVouchForAndSaysSo)
{
    const test::ScratchFolder folder;
    folder.write("ours", "ours");
    const test::LogCapture log;
    std::jthread([&] {
        ASSERT_TRUE(refuseSystemCall(SYS_renameat2, EINVAL));
        ASSERT_TRUE(refuseSystemCall(SYS_newfstatat, EACCES));
        EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "free"), status::kOk);
    }).join();
    EXPECT_EQ(std::filesystem::file_size(folder / "free"), 4U);
    EXPECT_EQ(std::filesystem::file_size(folder / "ours"), 4U);
    EXPECT_TRUE(log.contains("WARNING " + folder / "ours" + " is kept beside " + folder / "free"));
}

// A writer puts what continues its file at the end, wherever that is by then, so that a cut which a write waited for
// leaves the file short. A kernel that cannot do that gives the file its length back, with zeros where the cut bytes
// were: then only the look at the length before each write sees the cut. Where statx is refused, as the system call
// filters of older container profiles do, the length is read all the same, and a whole file passes.
TEST_F(Mp4WriterTest, ACutOfAFewBytesBetweenWritesIsSeenWhetherOrNotTheKernelAppends)
{
    constexpr std::uintmax_t kCutBytes = 20;
    constexpr std::uintmax_t kHeadBytes = 16; // compared on their own, so the cut stays clear of them
    const std::vector<EncodedSample> samples = test::encodeGreyPictures(*encoder.transform, 6);
    // Six pictures written on the calling thread, with `cutBytes` cut off halfway; then whether the file holds them.
    const auto writeAndVerify = [&](const char* name, std::uintmax_t cutBytes) -> Status {
        const auto writer = openWriter(name).writer;
        if (!writer || writer->beginWriting().failed())
            return status::kFail;
        for (std::size_t at = 0; at < samples.size(); ++at) {
            if (at == samples.size() / 2 && cutBytes > 0) {
                const auto path = test::pathOf(folder / name);
                EXPECT_GT(std::filesystem::file_size(path), cutBytes + kHeadBytes);
                std::filesystem::resize_file(path, std::filesystem::file_size(path) - cutBytes);
            }
            if (writer->writeVideo(samples[at]).failed())
                return status::kFail;
        }
        return writer->finalize().failed() ? status::kFail : writer->verifyFile();
    };
    struct Case {
        const char* name;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> refusal;
        std::uintmax_t cutBytes;
        Status verified;
    };
    const Case cases[] = {
        {"appended.mp4", std::nullopt, kCutBytes, status::kFileInvalid},
        {"written.mp4", std::pair{SYS_pwritev2, EOPNOTSUPP}, kCutBytes, status::kFileInvalid},
        {"without-statx.mp4", std::pair{SYS_statx, EPERM}, 0, status::kOk},
        {"cut-without-statx.mp4", std::pair{SYS_statx, EPERM}, kCutBytes, status::kFileInvalid},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::jthread([&] {
            if (each.refusal) {
                ASSERT_TRUE(refuseSystemCall(each.refusal->first, each.refusal->second));
            }
            EXPECT_EQ(writeAndVerify(each.name, each.cutBytes), each.verified);
        }).join();
    }
}

// Finishing the file goes back to its start. A folder that takes writes only in order is refused when the writer is
// opened, not when the take ends; and what the look wrote is gone again from a file that passes it.
TEST_F(Mp4WriterTest, AFolderThatCannotWriteBackIsRefusedAtTheOpening)
{
    std::jthread([&] {
        ASSERT_TRUE(refuseSystemCall(SYS_pwrite64, ESPIPE));
        const OpenedMp4Writer opened = openWriter("in-order.mp4");
        EXPECT_EQ(opened.status, status::kNotSeekable);
        EXPECT_TRUE(opened.createdFile);
        EXPECT_FALSE(opened.writer);
    }).join();
    ASSERT_EQ(openWriter("clip.mp4").status, status::kOk);
    EXPECT_EQ(std::filesystem::file_size(test::pathOf(folder / "clip.mp4")), 0U);
}

// Where neither a renaming that refuses to replace nor a link exists, an empty file of ours takes the name first.
// Should someone remove it and put theirs in its place, the renaming stops short of replacing theirs.
TEST(PlainFileSystems, APlaceholderThatIsNoLongerOursIsNotReplaced)
{
    const test::ScratchFolder folder;
    folder.write("ours", "ours");
    {
        NamePlaceholder placeholder;
        ASSERT_EQ(placeholder.take(folder / "final"), status::kOk);
        folder.write("theirs", "not ours");
        std::filesystem::rename(folder / "theirs", folder / "final");
        EXPECT_EQ(placeholder.renameOnto(folder / "ours"), status::kAlreadyExists);
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "final"), 8U);
    EXPECT_EQ(std::filesystem::file_size(folder / "ours"), 4U);

    NamePlaceholder unused;
    ASSERT_EQ(unused.take(folder / "free"), status::kOk);
    EXPECT_EQ(unused.take(folder / "final"), status::kAlreadyExists);
}

// A writer creates its file and then takes its lock. Should someone hold that lock in between, if only to look, the
// file is given up, and what the writer created goes with it.
TEST(PlainFileSystems, AWriterThatCannotHoldTheFileItCreatedLeavesNothing)
{
    const test::ScratchFolder folder;
    std::jthread([&] {
        ASSERT_TRUE(refuseSystemCall(SYS_flock, EWOULDBLOCK));
        const OpenedMp4Writer opened = mp4Writers()->open(folder / "clip.mp4", {{64, 48, 30, 1, 1}});
        EXPECT_EQ(opened.status, status::kSharingViolation);
        EXPECT_FALSE(opened.createdFile);
    }).join();
    EXPECT_TRUE(std::filesystem::is_empty(folder / ""));
}

/// The two names that the trap below swaps: another's file takes the name of ours.
const char* g_theirs = nullptr;
const char* g_ours = nullptr;

/// In the instant in which a file's lock is given up, puts another file in its place, and lets the unlocking succeed.
void putTheirsInPlace(int, siginfo_t*, void* context)
{
    ::rename(g_theirs, g_ours);
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
    registers.gregs[REG_RAX] = 0;
#elif defined(__aarch64__)
    registers.regs[0] = 0;
#endif
}

/// From now on, on the calling thread, a lock is never to be had, as when someone holds it to look at the file, and
/// giving a lock up runs putTheirsInPlace.
bool meddleWithLocks()
{
    constexpr std::uint32_t kArgumentOffset = offsetof(seccomp_data, args) + sizeof(std::uint64_t);
    sock_filter steps[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgumentOffset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, LOCK_UN, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EWOULDBLOCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{std::size(steps), steps};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A file that the writer created but could not lock is removed again, but only while its name still names it:
// another's file that took the name in the instant before the removal stays.
TEST(PlainFileSystems, AFileGivenUpRemovesNoOtherFileThatTookItsName)
{
    const test::ScratchFolder folder;
    folder.write("theirs", "not ours");
    const std::string ours = folder / "clip.part.mp4";
    const std::string theirs = folder / "theirs";
    g_ours = ours.c_str();
    g_theirs = theirs.c_str();

    struct sigaction trap{};
    trap.sa_sigaction = putTheirsInPlace;
    trap.sa_flags = SA_SIGINFO;
    struct sigaction before{};
    ASSERT_EQ(::sigaction(SIGSYS, &trap, &before), 0);
    std::jthread([&] {
        ASSERT_TRUE(meddleWithLocks());
        ExclusiveFile file;
        EXPECT_EQ(file.open(ours, O_RDWR | O_CREAT | O_EXCL), status::kSharingViolation);
    }).join();
    ::sigaction(SIGSYS, &before, nullptr);

    EXPECT_FALSE(std::filesystem::exists(theirs)) << "the trap did not run";
    ASSERT_TRUE(std::filesystem::exists(ours));
    EXPECT_EQ(std::filesystem::file_size(ours), 8U);
}

} // namespace
} // namespace rerovo_vuz::platform
