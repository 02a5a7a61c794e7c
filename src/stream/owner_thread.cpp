#include "stream/owner_thread.h"

#include "base/immortal.h"

#include <QThread>
#include <QTimer>

namespace rerovo_vuz {
namespace {

class EventLoopTimers final : public Timers {
public:
    void singleShot(std::chrono::milliseconds delay, QObject& context, std::function<void()> callback) override
    {
        // Qt would make a long timer coarse, and may then fire it early.
        QTimer::singleShot(delay, Qt::PreciseTimer, &context, std::move(callback));
    }
};

} // namespace

platform::Port<Timers>& timers()
{
    static Immortal<platform::Port<Timers>> port(std::make_shared<EventLoopTimers>());
    return *port;
}

bool OwnerThread::isCurrent() const
{
    return QThread::currentThread() == m_stream.thread();
}

bool OwnerThread::post(std::function<void()> call) const
{
    return QMetaObject::invokeMethod(&m_stream, std::move(call), Qt::QueuedConnection);
}

void OwnerThread::postAfter(std::chrono::milliseconds delay, std::function<void()> call) const
{
    post([&stream = m_stream, delay, call = std::move(call)] { timers()->singleShot(delay, stream, call); });
}

DocumentAnnouncer::DocumentAnnouncer(OwnerThread owner, std::function<QString()> snapshot,
                                     std::function<void(const QString&)> changed)
    : m_owner(owner)
    , m_snapshot(std::move(snapshot))
    , m_changed(std::move(changed))
{
}

void DocumentAnnouncer::announce()
{
    // One lock around both steps: the event queue then holds the documents in the order in which they were taken.
    const std::lock_guard lock(m_orderMutex);
    m_owner.post([changed = m_changed, document = m_snapshot()] { changed(document); });
}

} // namespace rerovo_vuz
