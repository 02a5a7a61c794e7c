#include "manager/worker_thread.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <future>

namespace rerovo_vuz {

class WorkerThread::Thread : public QThread {
public:
    explicit Thread(std::function<void()> cleanUp)
        : m_cleanUp(std::move(cleanUp))
    {
        context.moveToThread(this);
    }

    QObject context;
    std::atomic<bool> finishing = false;

private:
    void run() override
    {
        exec();
        // Somebody may be waiting for one of the tasks that are left.
        QCoreApplication::removePostedEvents(&context);
        // Not a posted task: Qt delivers none once the application object is gone, as it may be at exit.
        m_cleanUp();
    }

    std::function<void()> m_cleanUp;
};

WorkerThread::WorkerThread(const QString& name, std::function<void()> cleanUp)
    : m_thread(std::make_unique<Thread>(std::move(cleanUp)))
{
    m_thread->setObjectName(name);
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    finish();
    if (isCurrent()) {
        // Destroying a running QThread aborts the process.
        Thread* running = m_thread.release();
        QObject::connect(running, &QThread::finished, running, &QObject::deleteLater);
    }
}

void WorkerThread::post(std::function<void()> task)
{
    QMetaObject::invokeMethod(
        &m_thread->context,
        [thread = m_thread.get(), task = std::move(task)] {
            if (!thread->finishing)
                task();
        },
        Qt::QueuedConnection);
}

bool WorkerThread::ask(std::function<bool()> task)
{
    if (isCurrent())
        return task();
    if (m_thread->finishing)
        return false;

    auto packaged = std::make_shared<std::packaged_task<bool()>>(std::move(task));
    std::future<bool> answer = packaged->get_future();
    post([packaged = std::move(packaged)] { (*packaged)(); });
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return false;
    }
}

bool WorkerThread::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

void WorkerThread::finish()
{
    m_thread->finishing = true;
    m_thread->quit();
    if (!isCurrent())
        m_thread->wait();
}

} // namespace rerovo_vuz
