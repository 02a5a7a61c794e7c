#pragma once

#include <atomic>
#include <thread>

namespace rerovo_vuz {

/// Tells a face worker to stop, and waits for it. True when it had been running. A worker that asks this of itself
/// is told to stop, but goes on counting as running until another thread has joined it.
bool stopWorkerThread(std::atomic<bool>& stopRequested, std::thread& thread, std::atomic<bool>& running);

} // namespace rerovo_vuz
