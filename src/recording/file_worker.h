#pragma once

#include "base/clock.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace rerovo_vuz {

/// Makes a take's calls into its file on a thread of their own, so that whoever waits for them keeps its deadline
/// whatever the file system does: a network folder keeps a write, an fsync or a close for as long as its link is
/// down, and a link that never comes back keeps it for ever.
///
/// Calls run one at a time, in the order given. A caller that gives up on a call abandons the worker: the call in
/// hand runs to its end, then the clean-up given at the start, and nothing else. What the calls and the clean-up
/// need, they own, so the thread depends on no one. Nobody joins it: neither a later take nor the end of the process
/// waits for a file system that does not answer.
///
/// What a call throws is thrown again to its caller, as if the call had been made on the caller's own thread; what
/// a call that was given up on throws, and what the clean-up throws, is let go, since nobody is there to catch it.
///
/// Any thread. The worker's lock is never held during a call, nor while a deadline is read.
class FileWorker {
public:
    /// How long a caller may still wait: none without a limit, zero or less once the time is up. It is read again
    /// whenever wake() is called.
    using Patience = std::function<std::optional<Clock::Duration>()>;

    /// Throws std::system_error when there is no thread to be had.
    FileWorker(const std::string& name, std::function<void()> cleanUpAfterAbandon);
    /// Lets the thread end once it is idle; does not wait for it.
    ~FileWorker();
    FileWorker(const FileWorker&) = delete;
    FileWorker& operator=(const FileWorker&) = delete;

    /// The call's result, or none when the caller's patience ran out first, or the worker had been abandoned.
    template <class Call>
    std::optional<std::invoke_result_t<Call&>> call(Call call, const Patience& patience)
    {
        struct Outcome {
            std::optional<std::invoke_result_t<Call&>> result;
            std::exception_ptr thrown;
        };
        auto outcome = std::make_shared<Outcome>();
        auto job = [outcome, call = std::move(call)]() mutable {
            try {
                outcome->result.emplace(call());
            } catch (...) {
                outcome->thrown = std::current_exception();
            }
        };
        if (!run(std::move(job), patience))
            return std::nullopt;
        if (outcome->thrown)
            std::rethrow_exception(outcome->thrown);
        return std::move(outcome->result);
    }

    /// Makes every waiting caller read its patience again.
    void wake();
    bool isAbandoned() const;

private:
    struct State;

    /// True once `job` has run.
    bool run(std::function<void()> job, const Patience& patience);

    std::shared_ptr<State> m_state;
};

} // namespace rerovo_vuz
