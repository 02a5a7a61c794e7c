/*
 * Checks the order in which the queue runs its tasks, where their exceptions go and what stopping
 * does to those that wait. A gate, invoke or stop brings test and worker together, so no result
 * hangs on timing.
 */
#include "stream/serial_operation_queue.h"
#include "support/wait.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {
namespace {

using testing::ElementsAre;

TEST(SerialOperationQueue, ALatestTaskTakesThePlaceOfAWaitingOneButNotOfARunningOne)
{
    std::vector<std::string> ran;
    const auto note = [&](const char* name) { return [&ran, name] { ran.emplace_back(name); }; };
    const int key = 0;
    Gate gate;
    // Declared last and so destroyed first, while the things its tasks refer to still exist.
    SerialOperationQueue queue;

    queue.postLatest(&key, [&] { gate.pass(), note("running")(); });
    ASSERT_TRUE(eventually([&] { return gate.isHolding(); }));
    queue.postLatest(&key, note("replaced"));
    queue.post(note("plain"));
    queue.postLatest(nullptr, note("no key"));
    // Takes over the slot of "replaced", and so runs before "plain", which was posted earlier.
    queue.postLatestConfiguration(&key, note("latest"), "setting");
    gate.open();

    // Queued behind the others, so the list is complete and is read on the worker that filled it.
    EXPECT_THAT(queue.invoke([&] { return ran; }), ElementsAre("running", "latest", "plain", "no key"));
}

TEST(SerialOperationQueue, ExceptionsReachAWaitingCallerOrElseStandardError)
{
    SerialOperationQueue queue;
    testing::internal::CaptureStderr();

    EXPECT_THROW(queue.invoke([] { throw std::logic_error("mine"); }), std::logic_error);
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([] { throw 1; });

    // The inner call comes from within a task. If it queued up and waited, it would wait for
    // itself for ever.
    EXPECT_EQ(queue.invoke([&] { return queue.invoke([] { return 7; }); }), 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[rerovo-vuz] serial operation failed: boom\n[rerovo-vuz] serial operation failed: unknown exception\n");
}

TEST(SerialOperationQueue, AnEmptyTaskFailsAloneAndTheWorkerGoesOn)
{
    int ran = 0;
    SerialOperationQueue queue;
    testing::internal::CaptureStderr();

    queue.post({});
    queue.postLatest(&ran, {});
    queue.post([&] { ++ran; });
    // Returns after the waiting tasks have run, so the counter can be read without a lock.
    queue.stop();

    EXPECT_EQ(ran, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[rerovo-vuz] serial operation failed: bad_function_call\n"
                                                      "[rerovo-vuz] serial operation failed: bad_function_call\n");
}

TEST(SerialOperationQueue, StoppingRunsWhatWaitsAndRefusesTheRest)
{
    int ran = 0;
    SerialOperationQueue queue;
    for (int task = 0; task < 100; ++task)
        queue.post([&] { ++ran; });

    queue.stop();
    // Dropped without a word, whereas invoke below has a caller to tell and throws.
    queue.post([&] { ++ran; });

    EXPECT_THAT([&] { queue.invoke([&] { ++ran; }); },
                testing::ThrowsMessage<std::runtime_error>("Video stream operation queue is stopping"));
    EXPECT_EQ(ran, 100);
}

} // namespace
} // namespace rerovo_vuz::test
