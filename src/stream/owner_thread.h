#pragma once

#include "platform/port.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

class QObject;

namespace rerovo_vuz {

/// Single-shot timers, behind a port so that tests can fire them instead of waiting.
class Timers {
public:
    virtual ~Timers() = default;

    /// Called on the thread of `context`, where `callback` runs too unless `context` is gone by then.
    virtual void singleShot(std::chrono::milliseconds delay, QObject& context, std::function<void()> callback) = 0;
};

platform::Port<Timers>& timers();

/// The event loop of the thread that owns a stream. Any thread. Nothing handed to it runs once the stream is gone.
class OwnerThread {
public:
    explicit OwnerThread(QObject& stream)
        : m_stream(stream)
    {
    }

    /// The receiver for Qt connections that belong to the stream.
    QObject* context() const { return &m_stream; }
    bool isCurrent() const;

    /// Always through the event loop. False when Qt refuses the call.
    bool post(std::function<void()> call) const;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> call) const;

private:
    QObject& m_stream;
};

/// Announces a state document on the owner's thread, never an older one after a newer one. Any thread.
class DocumentAnnouncer {
public:
    DocumentAnnouncer(OwnerThread owner, std::function<QString()> snapshot,
                      std::function<void(const QString&)> changed);

    void announce();

private:
    const OwnerThread m_owner;
    const std::function<QString()> m_snapshot;
    const std::function<void(const QString&)> m_changed;
    std::mutex m_orderMutex;
};

} // namespace rerovo_vuz
