#include "base/immortal.h"
#include "platform/threads.h"

#include <malloc.h>
#include <pthread.h>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kLongestThreadName = 15;

// Frames are allocated on one of our threads and freed on another, and those threads come and go with every camera.
// glibc keeps what is freed in its per-thread heaps, up to eight of them per core, and gives little of it back by
// itself, so a process that restarts cameras would keep the memory of its busiest moment. When one of our threads
// ends, which is when a camera, a recording or an effect stops, the free pages of every heap go back to the system.
// Doing it per frame instead, by giving each frame pages of its own, would cost more than the copy of the frame.
void giveBackFreedMemory()
{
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
