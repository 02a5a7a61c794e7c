#include "platform/files.h"
#include "platform/port_test.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <thread>

namespace rerovo_vuz::platform {
namespace {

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

    std::jthread([&] {
        // First a network share, and then a memory card that has no links either.
        ASSERT_TRUE(refuseSystemCall(SYS_renameat2, EINVAL));
        rename();
        ASSERT_TRUE(refuseSystemCall(SYS_linkat, EPERM));
        rename();
    }).join();
}

} // namespace
} // namespace rerovo_vuz::platform
