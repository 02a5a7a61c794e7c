#pragma once

#include "base/status.h"
#include "platform/port.h"

#include <chrono>
#include <memory>
#include <string>

namespace rerovo_vuz::platform {

/// One opening of a lock that others find by its name. Destroying it gives the lock back, and so does the end of the
/// process, however that comes.
class NamedLock {
public:
    virtual ~NamedLock() = default;

    /// Once per opening. status::kBusy when the time runs out; a timeout of 0 tries once.
    virtual Status acquire(std::chrono::milliseconds timeout) = 0;
};

/// Any thread.
class NamedLocks {
public:
    virtual ~NamedLocks() = default;

    /// The thread that holds it may acquire it again through another opening, and must be the one to give it back.
    virtual Status openMutex(const std::string& name, std::unique_ptr<NamedLock>& lock) = 0;
    /// It has one holder at a time, whatever the thread, and any thread may give it back.
    virtual Status openSemaphore(const std::string& name, std::unique_ptr<NamedLock>& lock) = 0;
};

Port<NamedLocks>& namedLocks();

} // namespace rerovo_vuz::platform
