/*
 * Checks the file operations that a recording depends on, with real files in a temporary folder
 * made for each test. Renaming must not overwrite, a file being written must be closed to others,
 * and a missing file must be told from a missing folder. On Linux, a file size limit also makes
 * the system refuse a write.
 */
#include "platform/files.h"
#include "platform/h264_encoders.h"
#include "platform/mp4_writers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#ifdef __linux__
#include <csignal>
#include <sys/resource.h>
#endif

namespace rerovo_vuz::platform {
namespace {

namespace fs = std::filesystem;

constexpr H264Settings kSettings{320, 240, 30, 1, 2'000'000};

class RecordingFiles : public testing::Test {
protected:
    // The members are initialized before this body runs, so `folder` has its name by now.
    RecordingFiles() { fs::create_directory(folder); }
    ~RecordingFiles() override { fs::remove_all(folder); }

    std::string path(const char* name) const { return (folder / name).string(); }

    const fs::path folder = fs::temp_directory_path() / ("files-" + std::to_string(std::random_device()()));
    OpenedH264Transform encoder = h264Encoders()->open(EncoderKind::Software, kSettings);

    OpenedMp4Writer openWriter(const std::string& file) const
    {
        H264Format format;
        EXPECT_TRUE(encoder.transform->outputFormat(format).succeeded());
        return mp4Writers()->open(file, format);
    }
};

TEST_F(RecordingFiles, RenamingNeverReplaces)
{
    // The stream is a temporary, so the text is flushed and the file closed by the end of the
    // line.
    std::ofstream(path("ours")) << "ours";
    std::ofstream(path("theirs")) << "not ours";
    std::uint64_t size = 0;

    EXPECT_EQ(files()->renameWithoutReplacing(path("ours"), path("theirs")), status::kAlreadyExists);
    // The lengths tell the files apart: "not ours" has 8 bytes and "ours" has 4.
    EXPECT_EQ(fs::file_size(path("theirs")), 8U);

    EXPECT_EQ(files()->renameWithoutReplacing(path("ours"), path("free")), status::kOk);
    EXPECT_EQ(files()->stat(path("free"), size), status::kOk);
    EXPECT_EQ(size, 4U);
    EXPECT_EQ(files()->stat(path("ours"), size), status::kFileNotFound);
    EXPECT_EQ(files()->stat(path("nowhere/ours"), size), status::kPathNotFound);
}

TEST_F(RecordingFiles, AFileBelongsToItsWriter)
{
    OpenedMp4Writer first = openWriter(path("clip.mp4"));
    ASSERT_EQ(first.status, status::kOk);

    EXPECT_EQ(files()->remove(path("clip.mp4")), status::kSharingViolation);
    const OpenedMp4Writer second = openWriter(path("clip.mp4"));
    EXPECT_EQ(second.status, status::kSharingViolation);
    EXPECT_EQ(second.failedStep, WriterStep::CreateWriter);

    first.writer.reset();
    EXPECT_EQ(files()->remove(path("clip.mp4")), status::kOk);
    EXPECT_EQ(files()->remove(path("clip.mp4")), status::kFileNotFound);
    EXPECT_EQ(openWriter(path("nowhere/clip.mp4")).status, status::kPathNotFound);
}

#ifdef __linux__
TEST_F(RecordingFiles, AWriteThatTheSystemRefusesFailsAtOnce)
{
    // One NV12 picture of zeros: 320 * 240 * 3 / 2 = 115,200 bytes.
    const auto pixels = std::make_shared<std::uint8_t[]>(kSettings.width * kSettings.height * 3 / 2);
    EncodedSample sample;
    ASSERT_EQ(encoder.transform->processInput({{pixels, pixels.get()}, Ticks(0), Ticks(333'333)}), status::kOk);
    ASSERT_EQ(encoder.transform->processOutput(sample), status::kOk);
    const auto writer = openWriter(path("clip.mp4")).writer;
    // Done before the limit is set, so that the refusal falls on the sample and not on the start
    // of the file.
    ASSERT_EQ(writer->beginWriting(), status::kOk);

    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    // Only the soft limit is lowered. The hard one stays, because an ordinary process could not
    // raise it again.
    const rlimit tight{100, usual.rlim_max};
    // By default this signal ends the process. When it is ignored, the write fails with an error
    // that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    const Status written = writer->writeVideo(sample);
    const Status finalized = writer->finalize();
    // The limit holds for the whole process, so it is lifted before the checks, which may write to
    // a log.
    setrlimit(RLIMIT_FSIZE, &usual);

    // The write itself must fail, not just `finalize`, or a recording would go on with nothing to
    // show for it.
    EXPECT_TRUE(written.failed());
    EXPECT_TRUE(finalized.failed());
}
#endif

} // namespace
} // namespace rerovo_vuz::platform
