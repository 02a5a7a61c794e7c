#pragma once

#include "base/clock.h"
#include "effects/effect_worker_hooks.h"

#include <atomic>
#include <thread>

namespace rerovo_vuz {

struct FaceAnalysisBuffers;

/// The thread that applies one camera's effects. It starts when something is first asked of a capturing camera, and
/// runs until the capture stops. Any thread but its own may call these functions.
class EffectWorker {
public:
    EffectWorker(FaceAnalysisBuffers& buffers, EffectWorkerHooks hooks);
    EffectWorker(const EffectWorker&) = delete;
    EffectWorker& operator=(const EffectWorker&) = delete;
    ~EffectWorker() { stopEffectWorker(); }

    /// After a change of the settings. Throws std::system_error when the thread cannot be started; the next call
    /// tries again.
    void refreshEffectWorker();
    /// Makes a stopped worker ready to start again, and refreshes it.
    void resumeEffectWorker();
    /// Waits for the frame in progress. Nothing but resumeEffectWorker() starts the thread again.
    void stopEffectWorker();
    /// A frame or a retry is waiting.
    void wakeEffectWorker();

    /// A camera that follows its own orientation sensor keeps the thread ready for the first turn.
    void setCameraOrientationAttached(bool attached);

private:
    enum class EffectWorkerState { Idle, Running, Stopping, Stopped };

    void startEffectWorker();
    void effectWorkerLoop();
    void waitForEffectWork(std::uint64_t seen, Clock::Duration timeout);
    std::unique_lock<std::mutex> lockWhenNotStopping();

    FaceAnalysisBuffers& m_buffers;
    const EffectWorkerHooks m_hooks;
    std::atomic<bool> m_orientationAttached = false;

    /// Guards the state and the thread object.
    std::mutex m_mutex;
    std::condition_variable m_stopFinished;
    EffectWorkerState m_state = EffectWorkerState::Idle;
    std::thread m_thread;

    std::atomic<bool> m_stop = false;
    /// Raised under its mutex, so that no wake falls between the thread's test and its wait.
    std::atomic<std::uint64_t> m_effectWakeCounter = 0;
    std::mutex m_wakeMutex;
    std::condition_variable m_woken;
};

} // namespace rerovo_vuz
