#include "platform/port_test.h"
#include "platform/threads.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace rerovo_vuz::platform {
namespace {

// Under the address sanitizer the allocator is the sanitizer's own, which keeps what it likes.
#ifndef __SANITIZE_ADDRESS__

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t pages = 0;
    statm >> size >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(Threads, GiveBackWhatTheyFreedWhenTheyEnd)
{
    // Small enough that the allocator keeps them in its heaps rather than giving each pages of its own.
    constexpr std::size_t kBlockBytes = 64 * 1024;
    constexpr std::size_t kBlocks = 2048;
    constexpr std::size_t kAllBytes = kBlockBytes * kBlocks;

    const std::size_t before = residentBytes();
    void* last = nullptr;
    threads()
        ->start("test-heap",
                [&] {
                    std::vector<void*> blocks;
                    for (std::size_t count = 0; count < kBlocks; ++count)
                        blocks.push_back(std::memset(std::malloc(kBlockBytes), 1, kBlockBytes));
                    // Kept, so that the heap cannot simply shrink from its end.
                    last = blocks.back();
                    blocks.pop_back();
                    for (void* block : blocks)
                        std::free(block);
                })
        .join();

    EXPECT_LT(residentBytes(), before + kAllBytes / 4);
    std::free(last);
}

#endif

} // namespace
} // namespace rerovo_vuz::platform
