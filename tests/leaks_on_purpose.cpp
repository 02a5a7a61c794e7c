// Loses one block of its own, for the check that the run under the address sanitizer still fails on a leak of ours
// with the leak suppressions that the tests run with.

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

} // namespace

int main()
{
    // On a thread that has ended, so that no stale copy of the address on a live stack keeps the block reachable.
    std::thread(loseABlockOfOurOwn).join();
    return 0;
}
