/*
 * Checks that a watched buffer is handed out again only after its last outside holder has let go.
 */
#include "frames/frame_buffers.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::test {
namespace {

TEST(FrameBuffers, ReusesAFrameOnlyOnceNobodyElseHoldsIt)
{
    FrameBuffers buffers;
    QByteArray first = buffers.take(16);
    first.fill('a');
    buffers.watch(first);
    const char* firstMemory = first.constData();

    // Moves the array without copying, so the first block still has a holder.
    const QByteArray held = std::exchange(first, {});
    QByteArray second = buffers.take(16);
    EXPECT_NE(second.constData(), firstMemory);
    second.fill('b');
    buffers.watch(second);
    EXPECT_EQ(held, QByteArray(16, 'a'));
    EXPECT_EQ(buffers.take(8).size(), 8);

    const char* secondMemory = second.constData();
    second = {};
    QByteArray third = buffers.take(16);
    EXPECT_EQ(third.constData(), secondMemory);
    // Sole ownership matters: writing to a shared QByteArray would copy it first.
    EXPECT_TRUE(third.isDetached());
}

} // namespace
} // namespace rerovo_vuz::test
