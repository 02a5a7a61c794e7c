#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace rerovo_vuz {

/// A static whose destructor never runs, for process-wide state that threads may still use while the process exits.
///
///     static Immortal<Registry> registry;
template <class T>
class Immortal {
public:
    template <class... Arguments>
    explicit Immortal(Arguments&&... arguments)
        : m_value(new(m_storage) T(std::forward<Arguments>(arguments)...))
    {
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

private:
    alignas(T) std::byte m_storage[sizeof(T)];
    T* m_value;
};

} // namespace rerovo_vuz
