#pragma once

#include "base/status.h"
#include "platform/port.h"

#include <functional>
#include <string>
#include <thread>

namespace rerovo_vuz::platform {

enum class Apartment { SingleThreaded, MultiThreaded };

/// Starts the library's threads and prepares them for calls into the platform.
class Threads {
public:
    virtual ~Threads() = default;

    /// `name` shows in debuggers. Throws std::system_error when there is no thread to be had.
    virtual std::thread start(const std::string& name, std::function<void()> body) = 0;

    /// For the calling thread: COM on Windows, nothing elsewhere. Use ThreadApartment.
    virtual Status enterApartment(Apartment apartment) = 0;
    virtual void leaveApartment() = 0;
};

Port<Threads>& threads();

/// Keeps the calling thread in an apartment for a scope.
class ThreadApartment {
public:
    explicit ThreadApartment(Apartment apartment)
        : m_status(m_threads->enterApartment(apartment))
    {
    }
    ThreadApartment(const ThreadApartment&) = delete;
    ThreadApartment& operator=(const ThreadApartment&) = delete;
    ~ThreadApartment()
    {
        if (m_status.succeeded())
            m_threads->leaveApartment();
    }

    Status status() const { return m_status; }

private:
    std::shared_ptr<Threads> m_threads = threads().get();
    Status m_status;
};

} // namespace rerovo_vuz::platform
