/*
 * Checks the named mutex and semaphore between threads and between processes. `tryToTake` opens a
 * fresh lock object on the one shared name and tries it without waiting, so holding or dropping
 * its result is holding or dropping the lock.
 */
#include "platform/named_locks.h"

#include "platform/libraries.h"
#include "platform/port_test.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

namespace rerovo_vuz::platform {
namespace {

using namespace std::chrono_literals;

// The process number keeps test runs at the same time from meeting on one name.
const std::string kName = "Local\\named_locks_test_" + std::to_string(currentProcessId());

/// Null when it is not to be had.
std::unique_ptr<NamedLock> tryToTake(decltype(&NamedLocks::openMutex) open)
{
    std::unique_ptr<NamedLock> lock;
    // `open` points to a member function, so one helper serves both kinds of lock.
    EXPECT_TRUE((*namedLocks().get().*open)(kName, lock).succeeded());
    const Status status = lock->acquire(0ms);
    EXPECT_TRUE(status.succeeded() || status == status::kBusy);
    return status.succeeded() ? std::move(lock) : nullptr;
}

bool mutexIsFreeForOthers()
{
    // Needs a thread of its own, because a mutex lets its holder in again. If the lock is had, it
    // is dropped at once.
    return std::async(std::launch::async, [] { return tryToTake(&NamedLocks::openMutex) != nullptr; }).get();
}

TEST(NamedLocks, AMutexNestsWithinAThreadAndHoldsUntilTheOutermostGoes)
{
    auto outer = tryToTake(&NamedLocks::openMutex);
    ASSERT_TRUE(outer);
    // The inner lock is a temporary and is gone after this line; the next one shows that the outer
    // still holds.
    EXPECT_TRUE(tryToTake(&NamedLocks::openMutex));
    EXPECT_FALSE(mutexIsFreeForOthers());
    outer.reset();
    EXPECT_TRUE(mutexIsFreeForOthers());
}

bool anotherProcessTakesTheMutex()
{
    SystemError error;
    // Lets the program be named by a relative path. The working folder stays changed for the rest
    // of this process.
    std::filesystem::current_path(test::pathOf(libraries()->moduleDirectory(error)));
    const std::string program = std::filesystem::path("./lock_taker").make_preferred().string();
    return std::system((program + " \"" + kName + '"').c_str()) == 0;
}

TEST(NamedLocks, AMutexKeepsOtherProcessesOutAndOutlivesNoHolder)
{
    // Keeps the mutex in being, so that it is the one that the other process dies with.
    std::unique_ptr<NamedLock> waiting;
    ASSERT_EQ(namedLocks()->openMutex(kName, waiting), status::kOk);

    auto held = tryToTake(&NamedLocks::openMutex);
    ASSERT_TRUE(held);
    EXPECT_FALSE(anotherProcessTakesTheMutex());
    held.reset();
    EXPECT_TRUE(anotherProcessTakesTheMutex());
    // The last holder was a process that has ended, and taking the mutex after it must still be a
    // plain success.
    EXPECT_EQ(waiting->acquire(1min), status::kOk);
}

TEST(NamedLocks, ASemaphoreDoesNotNestAndAnyThreadGivesItBack)
{
    auto held = tryToTake(&NamedLocks::openSemaphore);
    ASSERT_TRUE(held);
    EXPECT_FALSE(tryToTake(&NamedLocks::openSemaphore));
    // `get` waits for the release, so the next attempt cannot come too early.
    std::async(std::launch::async, [&] { held.reset(); }).get();
    EXPECT_TRUE(tryToTake(&NamedLocks::openSemaphore));
}

} // namespace
} // namespace rerovo_vuz::platform
