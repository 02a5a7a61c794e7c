/*
 * Installs an adapter in a port on construction and puts the earlier one back on destruction, so a
 * scope left early by a failed assertion still restores the port.
 */
#pragma once

#include "platform/port.h"

namespace rerovo_vuz::test {

/// Puts an adapter behind a port for a scope.
///
///     ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
///     threads->failStart("mux");
template <class Interface, class Adapter>
class ScopedAdapter {
public:
    ScopedAdapter(platform::Port<Interface>& port, std::shared_ptr<Adapter> adapter)
        : m_port(port)
        , m_adapter(std::move(adapter))
        , m_previous(port.replace(m_adapter))
    {
    }
    ScopedAdapter(const ScopedAdapter&) = delete;
    ScopedAdapter& operator=(const ScopedAdapter&) = delete;
    ~ScopedAdapter() { m_port.replace(m_previous); }

    Adapter* operator->() const { return m_adapter.get(); }
    Adapter& operator*() const { return *m_adapter; }

private:
    platform::Port<Interface>& m_port;
    std::shared_ptr<Adapter> m_adapter;
    // What replace() returned on construction. Scopes on one port must end in reverse order, or an
    // adapter from an ended scope comes back.
    std::shared_ptr<Interface> m_previous;
};

} // namespace rerovo_vuz::test
