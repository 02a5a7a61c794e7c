#pragma once

#include "platform/threads.h"

#include <map>
#include <set>

namespace rerovo_vuz::simulation {

/// The real threads, except that those of a chosen name fail. Any thread.
class FaultyThreads final : public platform::Threads {
public:
    void failStart(const std::string& name);
    void failApartment(const std::string& name, Status status);
    void clearFaults();

    std::thread start(const std::string& name, std::function<void()> body) override;
    Status enterApartment(platform::Apartment apartment) override;
    void leaveApartment() override;

private:
    struct Faults {
        std::set<std::string> start;
        std::map<std::string, Status> apartment;
    };

    std::shared_ptr<platform::Threads> m_real = platform::threads().get();
    Guarded<Faults> m_faults;
};

} // namespace rerovo_vuz::simulation
