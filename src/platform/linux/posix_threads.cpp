#include "base/immortal.h"
#include "platform/threads.h"

#include <malloc.h>
#include <pthread.h>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kLongestThreadName = 15;

// Frames are allocated on one of our threads and freed on another, and those threads come and go with every camera.
// glibc gives busy threads heaps of their own, up to eight per core, and keeps in each the memory of its busiest moment
// for good: a process that restarts cameras grew by a third in five minutes, while what it used stayed the same. With a
// few heaps, shared by all threads, freed frames are found again; frames taking pages of their own instead would cost
// more than their copy. When one of our threads ends, which is when a camera, a recording or an effect stops, the free
// pages of every heap also go back to the system.
// Set as the library is loaded, since heaps that other threads have made by then stay.
constexpr int kMostHeaps = 4;
[[maybe_unused]] const int fewHeaps = mallopt(M_ARENA_MAX, kMostHeaps);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators stand in for glibc's, whose heaps are then never set up: a trim would set them up, which
// is not safe from two ending threads at once, and would give back nothing of ours.
constexpr bool kGlibcHeapsInUse = false;
#else
constexpr bool kGlibcHeapsInUse = true;
#endif

void giveBackFreedMemory()
{
    if constexpr (kGlibcHeapsInUse)
        malloc_trim(0);
}

class PosixThreads final : public Threads {
public:
    std::thread start(const std::string& name, std::function<void()> body) override
    {
        return std::thread([name = name.substr(0, kLongestThreadName), body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.c_str());
            body();
            giveBackFreedMemory();
        });
    }

    Status enterApartment(Apartment) override { return status::kOk; }
    void leaveApartment() override {}
};

} // namespace

Port<Threads>& threads()
{
    static Immortal<Port<Threads>> port(std::make_shared<PosixThreads>());
    return *port;
}

} // namespace rerovo_vuz::platform
