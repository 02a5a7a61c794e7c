#pragma once

#include <mutex>
#include <utility>

namespace rerovo_vuz {

/// A value that can be reached only under its own mutex.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value)
        : m_value(std::move(value))
    {
    }

    T get() const
    {
        const std::lock_guard lock(m_mutex);
        return m_value;
    }

    /// The old value is destroyed by the caller, outside the lock.
    T exchange(T value)
    {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }

    void set(T value) { exchange(std::move(value)); }

    /// Calls `access(value)` under the lock and returns its result.
    template <class Access>
    auto with(Access&& access)
    {
        const std::lock_guard lock(m_mutex);
        return std::forward<Access>(access)(m_value);
    }

    template <class Access>
    auto with(Access&& access) const
    {
        const std::lock_guard lock(m_mutex);
        return std::forward<Access>(access)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace rerovo_vuz
