#include "effects/cpu_frames.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

namespace rerovo_vuz::bytedance_cv {
namespace {

long minorPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

TEST(CpuFrames, TurningAStreamOfFramesFaultsInNoFreshPages)
{
    // As a host may set it, or as glibc's own threshold stands before its first large free: every large block is
    // then fresh pages from the system.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    const QByteArray source(kWidth * kHeight * 3 / 2, 'y');
    const Nv12Picture picture = Nv12Picture::packed(source, kWidth, kHeight);

    // The mailbox holds the newest frame while the next is made, and a widget the one before.
    StageFrame shown;
    StageFrame newest;
    const auto turnFrames = [&](int count) {
        for (int frame = 0; frame < count; ++frame)
            shown = std::exchange(newest, transformedNv12(picture, {.rotation = 90}, "ok"));
    };
    turnFrames(3);
    const long before = minorPageFaults();
    turnFrames(10);
    EXPECT_LT(minorPageFaults() - before, source.size() / 4096 / 2);
    ASSERT_TRUE(newest.valid);
    EXPECT_EQ(newest.frame, QByteArray(source.size(), 'y'));
}

} // namespace
} // namespace rerovo_vuz::bytedance_cv
