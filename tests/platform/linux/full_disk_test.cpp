/*
 * Caps the size of files the process may write, and checks that both the video write and the
 * finalizing after it report failure.
 */
#include "platform/mp4_writer_test.h"

#include <csignal>
#include <sys/resource.h>

namespace rerovo_vuz::platform {
namespace {

using test::Mp4WriterTest;

TEST_F(Mp4WriterTest, AWriteThatTheSystemRefusesFailsAtOnce)
{
    const EncodedSample sample = test::encodeGreyPictures(*encoder.transform, 1).at(0);
    const auto writer = openWriter("clip.mp4").writer;
    ASSERT_EQ(writer->beginWriting(), status::kOk);

    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    const rlimit tight{100, usual.rlim_max};
    // Passing the limit raises SIGXFSZ, which ends the process by default; ignored, the write
    // fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &tight);
    const Status written = writer->writeVideo(sample);
    const Status finalized = writer->finalize();
    setrlimit(RLIMIT_FSIZE, &usual);

    EXPECT_TRUE(written.failed());
    EXPECT_TRUE(finalized.failed());
}

} // namespace
} // namespace rerovo_vuz::platform
