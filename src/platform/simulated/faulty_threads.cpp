/*
 * Passes thread calls on to the real implementation, except where a fault is set for the thread's
 * name. A started thread notes its name in a thread-local variable, by which enterApartment()
 * later finds the fault for its caller.
 */
#include "platform/simulated/faulty_threads.h"

#include <system_error>

namespace rerovo_vuz::simulation {
namespace {

thread_local std::string currentThreadName;

} // namespace

void FaultyThreads::failStart(const std::string& name)
{
    m_faults.with([&](Faults& faults) { faults.start.insert(name); });
}

void FaultyThreads::failApartment(const std::string& name, Status status)
{
    m_faults.with([&](Faults& faults) { faults.apartment[name] = status; });
}

void FaultyThreads::clearFaults()
{
    m_faults.set({});
}

std::thread FaultyThreads::start(const std::string& name, std::function<void()> body)
{
    if (m_faults.get().start.contains(name))
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return m_real->start(name, [name, body = std::move(body)] {
        // Comes before the body, because enterApartment() is called from within it and would
        // otherwise look up the wrong name.
        currentThreadName = name;
        body();
    });
}

Status FaultyThreads::enterApartment(platform::Apartment apartment)
{
    // A local copy, so the iterator below stays valid when another thread clears the faults.
    const Faults faults = m_faults.get();
    const auto fault = faults.apartment.find(currentThreadName);
    return fault != faults.apartment.end() ? fault->second : m_real->enterApartment(apartment);
}

void FaultyThreads::leaveApartment()
{
    m_real->leaveApartment();
}

} // namespace rerovo_vuz::simulation
