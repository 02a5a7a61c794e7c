#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace rerovo_vuz {

/// A thread with a Qt event loop that runs tasks in the order of posting. Any thread, itself included.
class WorkerThread {
public:
    /// `cleanUp` is the last thing that runs on the thread, after its event loop has returned.
    WorkerThread(const QString& name, std::function<void()> cleanUp);
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();

    /// The task is dropped if finish() comes before its turn.
    void post(std::function<void()> task);
    /// Waits for the task's answer, which is false if it is dropped. On the thread itself it is a plain call.
    bool ask(std::function<bool()> task);
    bool isCurrent() const;
    /// Ends the thread, and waits for that unless called on it.
    void finish();

private:
    class Thread;
    std::unique_ptr<Thread> m_thread;
};

} // namespace rerovo_vuz
