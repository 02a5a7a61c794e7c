/*
 * Checks file operations on real files in a scratch folder, mostly by the exact status they
 * return. Callers can tell a missing file from a missing folder and a taken name from other
 * failures, so those codes are part of the contract.
 */
#include "platform/files.h"

#include "platform/port_test.h"

#include <filesystem>
#include <utility>

namespace rerovo_vuz::platform {
namespace {

TEST(Files, RenamingNeverReplaces)
{
    const test::ScratchFolder folder;
    folder.write("ours", "ours");
    folder.write("theirs", "not ours");
    std::uint64_t size = 0;

    EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "theirs"), status::kAlreadyExists);
    // "not ours" is 8 bytes and "ours" 4, so the size alone shows whose content is under a name.
    EXPECT_EQ(std::filesystem::file_size(test::pathOf(folder / "theirs")), 8U);

    EXPECT_EQ(files()->renameWithoutReplacing(folder / "ours", folder / "free"), status::kOk);
    EXPECT_EQ(files()->stat(folder / "free", size), status::kOk);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(files()->stat(folder / "ours", size), status::kFileNotFound);
    // Here the folder is missing too, which has a status of its own.
    EXPECT_EQ(files()->stat(folder / "nowhere/ours", size), status::kPathNotFound);
}

// Identity belongs to the file and not to its path: it survives a rename, differs between two
// files, and cannot be had from the name left behind.
TEST(Files, AFileKeepsItsIdentityUnderAnotherName)
{
    const test::ScratchFolder folder;
    folder.write("take", "ours");
    folder.write("other", "theirs");
    FileIdentity take;
    FileIdentity renamed;
    FileIdentity other;
    ASSERT_EQ(files()->identify(folder / "take", take), status::kOk);
    ASSERT_EQ(files()->renameWithoutReplacing(folder / "take", folder / "renamed"), status::kOk);
    ASSERT_EQ(files()->identify(folder / "renamed", renamed), status::kOk);
    ASSERT_EQ(files()->identify(folder / "other", other), status::kOk);
    EXPECT_EQ(renamed, take);
    EXPECT_NE(other, take);
    EXPECT_EQ(files()->identify(folder / "take", take), status::kFileNotFound);
}

TEST(Files, ReadsOnlyARegularFileWithinItsLimit)
{
    const test::ScratchFolder folder;
    folder.write("model", "cascade");
    std::filesystem::create_directory(test::pathOf(folder / "folder"));
    // Filled beforehand to show that a read replaces the content and does not append to it.
    std::string content = "left over";

    // The limit is inclusive: "cascade" is exactly 7 bytes, and a limit of 6 refuses it below.
    EXPECT_EQ(files()->readRegularFile(folder / "model", 7, content), status::kOk);
    EXPECT_EQ(content, "cascade");
    EXPECT_EQ(files()->checkRegularFile(folder / "model"), status::kOk);

    const std::pair<std::string, Status> refused[] = {
        {folder / "missing", status::kFileNotFound},
        {folder / "nowhere/model", status::kPathNotFound},
    };
    for (const auto& [path, expected] : refused) {
        EXPECT_EQ(files()->readRegularFile(path, 100, content), expected) << path;
        // A refused read empties the string, so a caller cannot mistake the previous file's
        // content for this one's.
        EXPECT_EQ(content, "");
        EXPECT_EQ(files()->checkRegularFile(path), expected) << path;
    }
    EXPECT_EQ(files()->readRegularFile(folder / "model", 6, content), status::kFileTooLarge);
    EXPECT_EQ(content, "");
    // For a folder only failure is required, with no particular code.
    EXPECT_TRUE(files()->readRegularFile(folder / "folder", 100, content).failed());
    EXPECT_TRUE(files()->checkRegularFile(folder / "folder").failed());
}

// An empty file counts as a file. The second removal reports that nothing was there instead of
// passing as done.
TEST(Files, RemovesOnce)
{
    const test::ScratchFolder folder;
    folder.write("take", "");
    EXPECT_EQ(files()->remove(folder / "take"), status::kOk);
    EXPECT_EQ(files()->remove(folder / "take"), status::kFileNotFound);
}

} // namespace
} // namespace rerovo_vuz::platform
