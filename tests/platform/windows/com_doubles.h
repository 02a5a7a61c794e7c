/*
 * Parts for tests that play Media Foundation objects. `EventSender` gives such an object a real
 * event queue, to which the test or the object itself sends; `Inbox` brings what arrives on a
 * system thread over to the thread of the test.
 */
#pragma once

#include "platform/windows/media_foundation.h"

#include <condition_variable>
#include <deque>
#include <mutex>

// For the objects of Media Foundation that the tests play themselves.

namespace rerovo_vuz::test {

using platform::ComPtr;

/// The IMFMediaEventGenerator that `Interface` is or derives from.
template <class Interface>
class EventSender : public platform::ComObject<Interface> {
public:
    EventSender() { MFCreateEventQueue(&m_events); }

    STDMETHODIMP QueryInterface(REFIID id, void** object) override
    {
        // A request for the generator is answered as one for `Interface`, whose pointer serves as
        // both.
        return platform::ComObject<Interface>::QueryInterface(
            id == __uuidof(IMFMediaEventGenerator) ? __uuidof(Interface) : id, object);
    }

    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override { return m_events->GetEvent(flags, event); }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override
    {
        return m_events->BeginGetEvent(callback, state);
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override
    {
        return m_events->EndGetEvent(result, event);
    }
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status, const PROPVARIANT* value) override
    {
        return m_events->QueueEventParamVar(type, extended, status, value);
    }

    HRESULT send(MediaEventType type, HRESULT status = S_OK) { return QueueEvent(type, GUID{}, status, nullptr); }
    HRESULT sendObject(MediaEventType type, IUnknown* object)
    {
        return m_events->QueueEventParamUnk(type, GUID{}, S_OK, object);
    }
    // After this the queue refuses further calls, and those that wait for an event are ended with
    // an error.
    HRESULT stopSending() { return m_events->Shutdown(); }

private:
    ComPtr<IMFMediaEventQueue> m_events;
};

/// Carries what the system's threads deliver to the test's.
template <class T>
class Inbox {
public:
    void put(T value)
    {
        const std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
        m_arrived.notify_one();
    }

    // Blocks until there is a value, with no time limit, and gives the values in the order they
    // were put.
    T take()
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before sleeping and after waking, so neither an early `put` nor
        // a false wakeup does harm.
        m_arrived.wait(lock, [this] { return !m_values.empty(); });
        T value = std::move(m_values.front());
        m_values.pop_front();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<T> m_values;
};

} // namespace rerovo_vuz::test
