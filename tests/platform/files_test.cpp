#include "platform/files.h"

#include "platform/port_test.h"

namespace rerovo_vuz::platform {
namespace {

TEST(Files, RenamingNeverReplaces)
{
    const test::ScratchFolder folder;
    folder.write("ours", "ours");
    folder.write("theirs", "not ours");
    std::uint64_t size = 0;

    EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "theirs"), status::kAlreadyExists);
    EXPECT_EQ(std::filesystem::file_size(test::pathOf(folder / "theirs")), 8U);

    EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "free"), status::kOk);
    EXPECT_EQ(files()->stat(folder / "free", size), status::kOk);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(files()->stat(folder / "ours", size), status::kFileNotFound);
    EXPECT_EQ(files()->stat(folder / "nowhere/ours", size), status::kPathNotFound);
}

TEST(Files, RemovesOnce)
{
    const test::ScratchFolder folder;
    folder.write("take", "");
    EXPECT_EQ(files()->remove(folder / "take"), status::kOk);
    EXPECT_EQ(files()->remove(folder / "take"), status::kFileNotFound);
}

} // namespace
} // namespace rerovo_vuz::platform
