/*
 * Copies the arguments of each emission into a guarded list that the test thread reads. The
 * connection has no receiver object, so the lambda runs directly on the emitting thread. Waiting
 * polls the list through eventually(), which also delivers this thread's events.
 */
#pragma once

#include "base/guarded.h"
#include "support/wait.h"

#include <QObject>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

namespace rerovo_vuz::test {

/// Records a signal's emissions, on whichever thread they happen.
///
///     SignalLog sizes(&stream, &VideoStream::finalFrameSizeChanged);
///     ASSERT_TRUE(sizes.waitForCount(1));
///     const auto [width, height, generation] = sizes.last();
template <class Sender, class... Arguments>
class SignalLog {
public:
    using Emission = std::tuple<std::decay_t<Arguments>...>;

    // The type_identity keeps the sender out of deduction: the signal alone fixes Sender, and a
    // pointer to a derived class converts.
    SignalLog(const std::type_identity_t<Sender>* sender, void (Sender::*signal)(Arguments...))
        : m_connection(QObject::connect(sender, signal, [emissions = m_emissions](Arguments... arguments) {
            emissions->with([&](auto& list) { list.emplace_back(arguments...); });
        }))
    {
    }
    SignalLog(const SignalLog&) = delete;
    SignalLog& operator=(const SignalLog&) = delete;
    ~SignalLog() { QObject::disconnect(m_connection); }

    std::vector<Emission> all() const { return m_emissions->get(); }
    Emission last() const
    {
        // On an empty list the index wraps to the largest size_t and at() throws.
        return m_emissions->with([](const auto& list) { return list.at(list.size() - 1); });
    }
    std::size_t count() const
    {
        return m_emissions->with([](const auto& list) { return list.size(); });
    }
    void clear() { m_emissions->set({}); }

    [[nodiscard]] bool waitForCount(std::size_t least) const
    {
        return eventually([&] { return count() >= least; });
    }

    /// Waits for an emission, past or future, whose arguments satisfy `matches`.
    template <class Predicate>
    [[nodiscard]] bool waitFor(Predicate matches) const
    {
        return eventually([&] {
            // all() returns a copy, so the predicate runs without the lock.
            return std::ranges::any_of(all(), [&](const Emission& each) { return std::apply(matches, each); });
        });
    }

private:
    // Shared with the lambda, because disconnecting does not wait for an emission already running
    // on another thread. Declared before the connection, whose initialiser copies it.
    std::shared_ptr<Guarded<std::vector<Emission>>> m_emissions = std::make_shared<Guarded<std::vector<Emission>>>();
    QMetaObject::Connection m_connection;
};

} // namespace rerovo_vuz::test
