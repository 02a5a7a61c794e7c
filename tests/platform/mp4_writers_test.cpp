/*
 * Checks the life of an MP4 file from its opening to its renaming: who may touch it while a writer
 * has it, which step is named when opening fails, and what a finished file holds. The pictures
 * come from the fixture's encoder, whose format the writer was opened with.
 */
#include "platform/files.h"
#include "platform/mp4_writer_test.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::platform {
namespace {

using test::Mp4WriterTest;
using testing::HasSubstr;

TEST_F(Mp4WriterTest, AFileBelongsToItsWriter)
{
    OpenedMp4Writer first = openWriter("clip.mp4");
    ASSERT_EQ(first.status, status::kOk);

    EXPECT_EQ(files()->remove(folder / "clip.mp4"), status::kSharingViolation);
    const OpenedMp4Writer second = openWriter("clip.mp4");
    EXPECT_EQ(second.status, status::kSharingViolation);
    EXPECT_EQ(second.failedStep, WriterStep::CreateWriter);

    // Destroying the writer without finalizing is enough to free the file.
    first.writer.reset();
    EXPECT_EQ(files()->remove(folder / "clip.mp4"), status::kOk);

    // A file that nobody writes is not a writer's either, but its name is just as taken.
    folder.write("theirs.mp4", "theirs");
    // The status tells the two cases apart: a sharing violation while a writer has the file, this
    // one when it merely exists.
    EXPECT_EQ(openWriter("theirs.mp4").status, status::kAlreadyExists);
    // Still the six bytes of "theirs", so the refused opening did not truncate it.
    EXPECT_EQ(std::filesystem::file_size(test::pathOf(folder / "theirs.mp4")), 6U);
}

TEST_F(Mp4WriterTest, NamesTheStepThatAMissingFolderFails)
{
    const OpenedMp4Writer opened = openWriter("nowhere/clip.mp4");
    EXPECT_EQ(opened.status, status::kPathNotFound);
    EXPECT_EQ(opened.failedStep, WriterStep::CreateWriter);
    EXPECT_FALSE(opened.writer);
}

TEST_F(Mp4WriterTest, WritesMp4WhateverTheSuffixAndLetsGoOfItWhenFinalized)
{
    const OpenedMp4Writer opened = openWriter("clip.take");
    ASSERT_EQ(opened.status, status::kOk);
    ASSERT_EQ(opened.writer->beginWriting(), status::kOk);
    // The writer gets units that are encoded already, so it has no encoder to report.
    EXPECT_FALSE(opened.writer->inspectVideoStream().foundEncoder);
    for (const EncodedSample& unit : test::encodeGreyPictures(*encoder.transform, 5))
        ASSERT_EQ(opened.writer->writeVideo(unit), status::kOk);
    ASSERT_EQ(opened.writer->finalize(), status::kOk);
    EXPECT_EQ(opened.writer->verifyFile(), status::kOk);

    // `opened.writer` still exists here, so it is `finalize` that let go of the file.
    ASSERT_EQ(files()->renameWithoutReplacing(folder / "clip.take", folder / "clip.mp4"), status::kOk);
    std::ifstream file(test::pathOf(folder / "clip.mp4"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    // Names of MP4 boxes: the file type, the index of the tracks, and the H.264 decoder's
    // configuration.
    EXPECT_THAT(bytes, AllOf(HasSubstr("ftyp"), HasSubstr("moov"), HasSubstr("avcC")));
}

} // namespace
} // namespace rerovo_vuz::platform
