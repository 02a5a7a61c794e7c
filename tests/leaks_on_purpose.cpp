// Loses one block of its own, with the tests' own main and leak suppressions, for the check that the run under the
// address sanitizer still fails on a leak of ours.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

// Out of the optimiser's sight, so that the block is allocated and its address forgotten.
void* volatile g_block = nullptr;

[[gnu::noinline]] void loseABlockOfOurOwn()
{
    g_block = std::malloc(48);
    g_block = nullptr;
}

TEST(LeakOnPurpose, LosesABlockOfOurOwn)
{
    // On a thread that has ended, so that no stale copy of the address on a live stack keeps the block reachable.
    std::thread(loseABlockOfOurOwn).join();
    EXPECT_EQ(g_block, nullptr);
}

} // namespace
