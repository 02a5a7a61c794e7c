#include "recording/file_worker.h"

#include "base/logging.h"
#include "platform/threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace rerovo_vuz {

struct FileWorker::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    /// Of the jobs given, and of those that have run: a caller waits until its own number has run.
    std::uint64_t given = 0;
    std::uint64_t done = 0;
    /// Raised by wake(), so that a caller without a limit looks again.
    std::uint64_t wakeups = 0;
    bool abandoned = false;
    bool closed = false;
    std::function<void()> cleanUp;

    void serve();
};

void FileWorker::State::serve()
{
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return abandoned || closed || !jobs.empty(); });
        if (abandoned || jobs.empty())
            break;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        // Destroyed here, so that what it holds is let go before anyone learns that it has run.
        job = nullptr;
        lock.lock();
        ++done;
        changed.notify_all();
    }

    // Whatever was still to do is dropped unmade: its caller has been told that it will not be.
    std::deque<std::function<void()>> dropped = std::move(jobs);
    std::function<void()> finish = abandoned ? std::move(cleanUp) : nullptr;
    cleanUp = nullptr;
    lock.unlock();
    dropped.clear();
    try {
        if (finish)
            finish();
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Recording's file thread could not finish after the take had given up on it: %s",
                  error.what());
    } catch (...) {
        logMessage(LogLevel::Error, "Recording's file thread could not finish after the take had given up on it");
    }
}

FileWorker::FileWorker(const std::string& name, std::function<void()> cleanUpAfterAbandon)
    : m_state(std::make_shared<State>())
{
    m_state->cleanUp = std::move(cleanUpAfterAbandon);
    platform::threads()->start(name, [state = m_state] { state->serve(); }).detach();
}

FileWorker::~FileWorker()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    m_state->changed.notify_all();
}

bool FileWorker::run(std::function<void()> job, const Patience& patience)
{
    std::unique_lock lock(m_state->mutex);
    State& state = *m_state;
    if (state.abandoned)
        return false;
    state.jobs.push_back(std::move(job));
    const std::uint64_t ticket = ++state.given;
    state.changed.notify_all();

    for (;;) {
        const std::uint64_t seenWakeups = state.wakeups;
        const auto finished = [&] { return state.done >= ticket || state.abandoned || state.wakeups != seenWakeups; };
        lock.unlock();
        const std::optional<Clock::Duration> left = patience();
        lock.lock();
        if (state.done >= ticket)
            return true;
        if (state.abandoned)
            return false;
        if (left && *left <= Clock::Duration::zero()) {
            state.abandoned = true;
            state.changed.notify_all();
            return false;
        }
        if (left)
            steadyClock().waitFor(state.changed, lock, *left, finished);
        else
            state.changed.wait(lock, finished);
    }
}

void FileWorker::wake()
{
    const std::lock_guard lock(m_state->mutex);
    ++m_state->wakeups;
    m_state->changed.notify_all();
}

bool FileWorker::isAbandoned() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->abandoned;
}

} // namespace rerovo_vuz
