/*
 * Gives a transfer that blocks the shape of a UnitRequest by running it on a thread of its own.
 * The outcome comes back through a future, which wait() polls with a timeout and result() reads.
 */
#include "platform/linux/blocking_request.h"

#include "platform/threads.h"

#include <future>
#include <system_error>

namespace rerovo_vuz::platform {
namespace {

struct Outcome {
    Status status;
    Bytes reply;
};

class BlockingRequest final : public UnitRequest {
public:
    BlockingRequest(Bytes data, std::function<Status(Bytes&)> transfer)
    {
        // Shared because std::function must be copyable and a packaged_task is not.
        const auto task = std::make_shared<std::packaged_task<Outcome()>>(
            [data = std::move(data), transfer = std::move(transfer)]() mutable {
                // The transfer works on this buffer in place, and the same buffer becomes the
                // reply.
                const Status status = transfer(data);
                return Outcome{status, std::move(data)};
            });
        m_outcome = task->get_future();
        m_thread = threads()->start("camera-request", [task] { (*task)(); });
    }

    // Blocks until the transfer has returned, however long that takes.
    ~BlockingRequest() override { m_thread.join(); }

    Status wait(std::chrono::milliseconds timeout) override
    {
        return m_outcome.wait_for(timeout) == std::future_status::ready ? status::kOk : status::kTimeout;
    }

    void cancel() override {}

    Status result(Bytes& reply) override
    {
        // get() is called twice here, which a shared_future allows and a plain future does not.
        reply = m_outcome.get().reply;
        return m_outcome.get().status;
    }

private:
    std::shared_future<Outcome> m_outcome;
    std::thread m_thread;
};

} // namespace

Status submitBlocking(Bytes data, std::function<Status(Bytes&)> transfer, std::unique_ptr<UnitRequest>& request)
{
    try {
        // If the constructor throws, the assignment never happens and `request` stays as it was.
        request = std::make_unique<BlockingRequest>(std::move(data), std::move(transfer));
        return status::kOk;
    } catch (const std::system_error&) {
        return status::kOutOfMemory;
    }
}

} // namespace rerovo_vuz::platform
