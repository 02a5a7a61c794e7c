/*
 * Feeds tasks from any thread to one worker through a list guarded by a mutex and a condition
 * variable. The worker sleeps in takeNext() until a task or a stop arrives, and run() keeps a
 * failing task from ending it. Stopping closes the list to new tasks but still runs those in it,
 * on the worker or, when a task stops its own queue, inside that task.
 */
#include "stream/serial_operation_queue.h"

#include "base/logging.h"
#include "platform/threads.h"

#include <algorithm>
#include <cstdio>

namespace rerovo_vuz {

SerialOperationQueue::SerialOperationQueue(Runner runner)
    : m_runner(std::move(runner))
    , m_worker(platform::threads()->start("stream-queue", [this] { workerLoop(); }))
    , m_workerId(m_worker.get_id())
{
}

SerialOperationQueue::~SerialOperationQueue()
{
    stop();
}

void SerialOperationQueue::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (!isCurrent()) {
        if (m_worker.joinable())
            m_worker.join();
        return;
    }
    // The owner is going while it is still here: what waits runs now, while the owner is whole.
    while (const std::optional<Function> function = takeNext())
        run(*function);
    if (m_worker.joinable())
        m_worker.detach();
}

void SerialOperationQueue::keepUntilEnded(std::shared_ptr<void> kept)
{
    const std::lock_guard lock(m_mutex);
    m_kept = std::move(kept);
}

void SerialOperationQueue::logConfigurationFailure(const char* step, const char* name, const char* error)
{
    logFormat(LogLevel::Error, "%s latest camera configuration failed: name=%s error=%s", step, name, error);
}

bool SerialOperationQueue::enqueue(const void* key, Function function) const
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        // A replacement keeps the old task's place: with A under key k and then B waiting, posting
        // C under k leaves C, B. Tasks without a key are always appended.
        const auto waiting = key ? std::ranges::find(m_tasks, key, &Task::key) : m_tasks.end();
        if (waiting != m_tasks.end())
            waiting->function.swap(function);
        else
            m_tasks.push_back({key, std::move(function)});
    }
    m_changed.notify_one();
    return true;
}

std::optional<SerialOperationQueue::Function> SerialOperationQueue::takeNext()
{
    std::unique_lock lock(m_mutex);
    // A stop alone does not end the loop: the result is empty only when the list is empty as well.
    m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
    if (m_tasks.empty())
        return std::nullopt;
    Function function = std::move(m_tasks.front().function);
    m_tasks.pop_front();
    return function;
}

void SerialOperationQueue::workerLoop()
{
    const platform::ThreadApartment apartment(platform::Apartment::SingleThreaded);
    // An empty function is a caller's mistake, reported like any other failing task; it must not end the worker.
    while (const std::optional<Function> function = takeNext())
        run(*function);

    std::shared_ptr<void> kept;
    {
        const std::lock_guard lock(m_mutex);
        // Moved out under the lock but freed after it, since freeing may destroy this very mutex.
        kept.swap(m_kept);
    }
    // Last: what was kept may own this queue.
    kept.reset();
}

void SerialOperationQueue::run(const Function& function) const
{
    try {
        m_runner ? m_runner(function) : function();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[rerovo-vuz] serial operation failed: %s\n", error.what());
    } catch (...) {
        std::fputs("[rerovo-vuz] serial operation failed: unknown exception\n", stderr);
    }
}

} // namespace rerovo_vuz
