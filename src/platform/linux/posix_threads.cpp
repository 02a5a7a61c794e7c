#include "base/immortal.h"
#include "platform/threads.h"

#include <malloc.h>
#include <pthread.h>

#include <mutex>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kLongestThreadName = 15;
// glibc's starting value. Left to itself, glibc raises it to the largest block freed so far.
constexpr int kSmallestMappedBlockBytes = 128 * 1024;

// Frames are allocated on one of our threads and freed on another, and those threads come and go with every camera.
// Once glibc has raised its threshold, frames land in its per-thread heaps, which it caps at eight per core and never
// gives back whole, so a process that restarts cameras grows for good. Frame-sized blocks get pages of their own
// instead, which go back to the system when freed.
void keepFramesOutOfTheHeap()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kSmallestMappedBlockBytes); });
}

class PosixThreads final : public Threads {
public:
    std::thread start(const std::string& name, std::function<void()> body) override
    {
        keepFramesOutOfTheHeap();
        return std::thread([name = name.substr(0, kLongestThreadName), body = std::move(body)] {
            pthread_setname_np(pthread_self(), name.c_str());
            body();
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
