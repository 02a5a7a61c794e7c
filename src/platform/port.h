#pragma once

#include <rerovo_vuz/base/guarded.h>

#include <memory>

namespace rerovo_vuz::platform {

/// Where the library finds the adapter behind one of its interfaces to the operating system.
///
/// Each port's header declares a function such as `Port<Threads>& threads()`. The platform's own folder defines it
/// with the native adapter, and simulations replace that. Whoever took an adapter may go on using it afterwards.
template <class Adapter>
class Port {
public:
    explicit Port(std::shared_ptr<Adapter> native)
        : m_adapter(std::move(native))
    {
    }

    std::shared_ptr<Adapter> get() const { return m_adapter.get(); }
    std::shared_ptr<Adapter> operator->() const { return get(); }

    /// Returns the previous adapter.
    std::shared_ptr<Adapter> replace(std::shared_ptr<Adapter> adapter)
    {
        return m_adapter.exchange(std::move(adapter));
    }

private:
    Guarded<std::shared_ptr<Adapter>> m_adapter;
};

} // namespace rerovo_vuz::platform
