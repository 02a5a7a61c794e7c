/*
 * Runs a camera's effects on a background thread whose life follows a small state machine. Changes
 * from outside lead to refreshEffectWorker(), which starts the thread if work is wanted and the
 * camera is capturing, and then raises a wake counter. The thread alternates one step of
 * EffectPasses with a wait that ends on a new wake, a stop, or the timeout that step returned.
 * State and thread object are under one mutex and wakes under another, so waking does not have to
 * wait for a start or stop.
 */
#include "effects/effect_worker.h"

#include "base/logging.h"
#include "effects/effect_passes.h"
#include "frames/analysis_buffers.h"
#include "platform/threads.h"

namespace rerovo_vuz {

EffectWorker::EffectWorker(FaceAnalysisBuffers& buffers, EffectWorkerHooks hooks)
    : m_buffers(buffers)
    , m_hooks(std::move(hooks))
{
}

void EffectWorker::refreshEffectWorker()
{
    const EffectRequestSnapshot request = m_hooks.request();
    const bool wanted = request.needsProcessing() || request.lightLinkagePreviewEnabled || m_orientationAttached;
    if (wanted && m_hooks.isCapturing())
        startEffectWorker();
    wakeEffectWorker();
}

void EffectWorker::resumeEffectWorker()
{
    // The lock lasts to the end of this if statement; refreshing takes the same mutex and would
    // deadlock if it were still held.
    if (const auto lock = lockWhenNotStopping(); m_state == EffectWorkerState::Stopped)
        m_state = EffectWorkerState::Idle;
    refreshEffectWorker();
}

void EffectWorker::stopEffectWorker()
{
    auto lock = lockWhenNotStopping();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        logMessage(LogLevel::Error, "Bytedance CV worker cannot stop itself safely");
        std::terminate();
    }

    if (m_state == EffectWorkerState::Running) {
        // While the mutex is free for the join, this state keeps a refresh from starting a second
        // thread and makes other stops and resumes wait.
        m_state = EffectWorkerState::Stopping;
        std::thread thread = std::move(m_thread);
        m_stop = true;
        // Unlock first: a receiver of the frame in progress may call a setter, which refreshes this worker.
        lock.unlock();
        wakeEffectWorker();
        thread.join();
        lock.lock();
    }
    m_state = EffectWorkerState::Stopped;
    m_buffers.retainedEffectInput.reset();
    m_stopFinished.notify_all();
}

void EffectWorker::wakeEffectWorker()
{
    const std::lock_guard lock(m_wakeMutex);
    ++m_effectWakeCounter;
    m_woken.notify_one();
}

void EffectWorker::setCameraOrientationAttached(bool attached)
{
    m_orientationAttached = attached;
    refreshEffectWorker();
}

/// Only a running worker has a thread object, so none is ever replaced.
void EffectWorker::startEffectWorker()
{
    const std::lock_guard lock(m_mutex);
    if (m_state != EffectWorkerState::Idle)
        return;
    // Must come before the thread starts, or a flag left from the last stop would end the new loop
    // at once.
    m_stop = false;
    m_thread = platform::threads()->start("effect-worker", [this] { effectWorkerLoop(); });
    m_state = EffectWorkerState::Running;
}

void EffectWorker::effectWorkerLoop()
{
    EffectPasses passes(m_buffers, m_hooks);
    while (!m_stop) {
        // Read before the pass: if a wake raises the counter from 4 to 5 meanwhile, the wait sees
        // 5 != 4 and returns immediately.
        const std::uint64_t seen = m_effectWakeCounter;
        waitForEffectWork(seen, passes.runOne());
    }
}

void EffectWorker::waitForEffectWork(std::uint64_t seen, Clock::Duration timeout)
{
    std::unique_lock lock(m_wakeMutex);
    steadyClock().waitFor(m_woken, lock, timeout, [&] { return m_effectWakeCounter != seen || m_stop; });
}

std::unique_lock<std::mutex> EffectWorker::lockWhenNotStopping()
{
    std::unique_lock lock(m_mutex);
    m_stopFinished.wait(lock, [this] { return m_state != EffectWorkerState::Stopping; });
    return lock;
}

} // namespace rerovo_vuz
