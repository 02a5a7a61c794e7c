#pragma once

#include "platform/threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace rerovo_vuz::effects::runtime {

class RuntimeUnavailable : public std::runtime_error {
public:
    RuntimeUnavailable()
        : std::runtime_error("effect_runtime_unavailable")
    {
    }
};

/// Lends out providers that are costly to make and bound to the thread that made them. Each lives on the thread of one
/// slot, from its first task until the pool shuts down, and passes from one lease to the next. Any thread.
template <class Provider, std::size_t Capacity>
class ReusableRuntimePool {
    class Slot;

public:
    /// The sole use of one slot. Must not outlive the pool.
    class Lease {
    public:
        Lease(Lease&& other) noexcept
            : m_pool(std::exchange(other.m_pool, nullptr))
            , m_index(other.m_index)
        {
        }
        ~Lease()
        {
            if (m_pool)
                m_pool->giveBack(m_index);
        }

        int index() const { return static_cast<int>(m_index); }

        /// Runs `task(provider)` on the slot's thread and returns its result or throws its exception. Throws
        /// RuntimeUnavailable when the slot has stopped or is busy.
        template <class Task>
        auto invoke(const Task& task) const
        {
            return m_pool->m_slots[m_index]->invoke(task);
        }

    private:
        friend class ReusableRuntimePool;

        Lease(ReusableRuntimePool& pool, std::size_t index)
            : m_pool(&pool)
            , m_index(index)
        {
        }

        ReusableRuntimePool* m_pool;
        std::size_t m_index;
    };

    static constexpr std::size_t kCapacity = Capacity;

    /// The lowest free slot. None when all are taken, after shutdown(), and when no thread can be started.
    std::optional<Lease> acquire()
    {
        const std::lock_guard lock(m_mutex);
        const auto index = static_cast<std::size_t>(std::ranges::find(m_inUse, false) - m_inUse.begin());
        if (m_shutDown || index == Capacity)
            return std::nullopt;
        try {
            if (!m_slots[index])
                m_slots[index] = std::make_unique<Slot>();
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        m_inUse[index] = true;
        return Lease(*this, index);
    }

    /// Lets the running tasks finish, then destroys the providers. Leases stay valid, and refuse further tasks. Not
    /// from a slot's own thread.
    void shutdown() noexcept
    {
        {
            const std::lock_guard lock(m_mutex);
            if (std::exchange(m_shutDown, true))
                return;
        }
        for (const std::unique_ptr<Slot>& slot : m_slots) {
            if (slot)
                slot->stop();
        }
    }

    int instancesCreated() const
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(std::ranges::count_if(m_slots, [](const auto& slot) { return slot != nullptr; }));
    }

    /// Counts from 1.
    std::uint64_t nextBindingRevision() { return ++m_bindings; }

private:
    class Slot {
    public:
        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { stop(); }

        template <class Task>
        auto invoke(const Task& task)
        {
            // Shared, because the slot's thread may still be inside it when the result wakes the caller.
            const auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<Task, Provider&>(Holder&)>>(
                [&task](Holder& provider) {
                    if (!provider)
                        provider = std::make_unique<Provider>();
                    return task(*provider);
                });
            auto result = packaged->get_future();
            post([packaged](Holder& provider) { (*packaged)(provider); });
            result.wait();
            m_busy = false;
            return result.get();
        }

        void stop()
        {
            {
                const std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_one();
            if (m_thread.joinable())
                m_thread.join();
        }

    private:
        using Holder = std::unique_ptr<Provider>;
        using Job = std::function<void(Holder&)>;

        void post(Job job)
        {
            const std::lock_guard lock(m_mutex);
            if (m_stop || m_busy.exchange(true))
                throw RuntimeUnavailable();
            m_pending = std::move(job);
            m_changed.notify_one();
        }

        /// Empty once the slot has stopped. A job that was accepted is always run, so no caller waits for ever.
        Job nextJob()
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_pending; });
            return std::exchange(m_pending, nullptr);
        }

        void run()
        {
            Holder provider;
            while (const Job job = nextJob())
                job(provider);
        }

        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_stop = false;
        std::atomic<bool> m_busy = false;
        Job m_pending;
        std::thread m_thread = platform::threads()->start("effect-slot", [this] { run(); });
    };

    void giveBack(std::size_t index)
    {
        const std::lock_guard lock(m_mutex);
        m_inUse[index] = false;
    }

    mutable std::mutex m_mutex;
    bool m_shutDown = false;
    std::array<bool, Capacity> m_inUse{};
    /// An entry is set once, under the mutex and never after shutdown, so its lease and shutdown() read it freely.
    std::array<std::unique_ptr<Slot>, Capacity> m_slots;
    std::atomic<std::uint64_t> m_bindings = 0;
};

} // namespace rerovo_vuz::effects::runtime
