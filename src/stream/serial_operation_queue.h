#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace rerovo_vuz {

/// A thread that runs one stream's camera operations, one at a time and in order. Any thread may add to it.
///
/// The thread has no event loop. A task must not wait for a thread that may itself be waiting in invoke().
class SerialOperationQueue {
public:
    using Function = std::function<void()>;
    /// Gets each task and runs it in the queue's place.
    using Runner = std::function<void(const Function&)>;

    /// Throws std::system_error when the thread cannot be started.
    explicit SerialOperationQueue(Runner runner = {});
    ~SerialOperationQueue();

    /// Runs what is waiting and ends the thread. Afterwards posts are dropped and invoke() throws.
    /// On the queue's own thread, from within a task whose owner is going, it runs what waits there and then, and the
    /// thread ends as that task returns, since it cannot wait for itself.
    void stop();
    /// After stop() on the queue's own thread: holds `kept` until the thread has left the queue, and frees it there.
    void keepUntilEnded(std::shared_ptr<void> kept);

    /// Returns the operation's result or throws its exception. On the queue's own thread it is a plain call.
    template <class Operation>
    auto invoke(Operation&& operation) const -> std::invoke_result_t<Operation>
    {
        if (isCurrent())
            return operation();

        using Result = std::invoke_result_t<Operation>;
        const auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Operation>(operation));
        std::future<Result> outcome = task->get_future();
        if (!enqueue(nullptr, [task] { (*task)(); }))
            throw std::runtime_error("Video stream operation queue is stopping");
        return outcome.get();
    }

    void post(Function function) { enqueue(nullptr, std::move(function)); }

    bool isCurrent() const { return std::this_thread::get_id() == m_workerId; }

    /// Takes the place of a waiting task with the same key, so that a burst of changes runs once.
    void postLatest(const void* key, Function function) { enqueue(key, std::move(function)); }

    /// postLatest() for a setter that must not throw: a failure is logged under the setting's `name`.
    template <class Operation>
    void postLatestConfiguration(const void* key, Operation&& operation, const char* name) noexcept
    {
        const char* step = "Create";
        try {
            Function function(std::forward<Operation>(operation));
            step = "Queue";
            postLatest(key, std::move(function));
        } catch (const std::exception& error) {
            logConfigurationFailure(step, name, error.what());
        } catch (...) {
            logConfigurationFailure(step, name, "unknown");
        }
    }

private:
    struct Task {
        const void* key = nullptr;
        Function function;
    };

    static void logConfigurationFailure(const char* step, const char* name, const char* error);
    /// False once the queue is stopping.
    bool enqueue(const void* key, Function function) const;
    /// Nothing when the queue has stopped and run dry. A task's function may itself be empty.
    std::optional<Function> takeNext();
    void run(const Function& function) const;
    void workerLoop();

    const Runner m_runner;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::shared_ptr<void> m_kept;
    std::thread m_worker;
    const std::thread::id m_workerId;
};

} // namespace rerovo_vuz
