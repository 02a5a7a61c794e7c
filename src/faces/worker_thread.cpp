/*
 * Stops a worker in order: flag, join, then exchange of the running state.
 */
#include "faces/worker_thread.h"

#include "base/logging.h"

namespace rerovo_vuz {

bool stopWorkerThread(std::atomic<bool>& stopRequested, std::thread& thread, std::atomic<bool>& running)
{
    stopRequested = true;
    if (thread.get_id() == std::this_thread::get_id()) {
        logMessage(LogLevel::Error, "Refusing to join camera face worker from itself");
        return false;
    }
    if (thread.joinable())
        thread.join();
    // The exchange lets only one of several callers see true.
    return running.exchange(false);
}

} // namespace rerovo_vuz
