#include "base/immortal.h"
#include "platform/threads.h"

#include <pthread.h>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kLongestThreadName = 15;

class PosixThreads final : public Threads {
public:
    std::thread start(const std::string& name, std::function<void()> body) override
    {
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
