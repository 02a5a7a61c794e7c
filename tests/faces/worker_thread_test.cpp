/*
 * Checks that a worker calling stopWorkerThread() on itself only requests the stop, and that the
 * next call from another thread does the join, after which nothing is left to join.
 */
#include "faces/worker_thread.h"

#include "support/wait.h"

#include <gtest/gtest.h>

namespace rerovo_vuz {
namespace {

TEST(WorkerThread, AWorkerThatStopsItselfIsLeftForAnotherThreadToJoin)
{
    std::atomic<bool> stopRequested = false;
    std::atomic<bool> running = true;
    test::Gate stored;
    std::thread worker;
    worker = std::thread([&] {
        // Waits until the assignment to worker is complete, since the next line reads it.
        stored.pass();
        EXPECT_FALSE(stopWorkerThread(stopRequested, worker, running));
    });
    stored.open();
    EXPECT_TRUE(test::eventually([&] { return stopRequested.load(); }));

    EXPECT_TRUE(stopWorkerThread(stopRequested, worker, running));
    EXPECT_FALSE(stopWorkerThread(stopRequested, worker, running));
}

} // namespace
} // namespace rerovo_vuz
