#include "platform/named_locks.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <future>

namespace rerovo_vuz::platform {
namespace {

using namespace std::chrono_literals;

const std::string kName = "Local\\named_locks_test_" + std::to_string(currentProcessId());

/// Null when it is not to be had.
std::unique_ptr<NamedLock> tryToTake(decltype(&NamedLocks::openMutex) open)
{
    std::unique_ptr<NamedLock> lock;
    EXPECT_TRUE((*namedLocks().get().*open)(kName, lock).succeeded());
    const Status status = lock->acquire(0ms);
    EXPECT_TRUE(status.succeeded() || status == status::kBusy);
    return status.succeeded() ? std::move(lock) : nullptr;
}

bool mutexIsFreeForOthers()
{
    return std::async(std::launch::async, [] { return tryToTake(&NamedLocks::openMutex) != nullptr; }).get();
}

TEST(NamedLocks, AMutexNestsWithinAThreadAndHoldsUntilTheOutermostGoes)
{
    auto outer = tryToTake(&NamedLocks::openMutex);
    ASSERT_TRUE(outer);
    EXPECT_TRUE(tryToTake(&NamedLocks::openMutex));
    EXPECT_FALSE(mutexIsFreeForOthers());
    outer.reset();
    EXPECT_TRUE(mutexIsFreeForOthers());
}

TEST(NamedLocks, ASemaphoreDoesNotNestAndAnyThreadGivesItBack)
{
    auto held = tryToTake(&NamedLocks::openSemaphore);
    ASSERT_TRUE(held);
    EXPECT_FALSE(tryToTake(&NamedLocks::openSemaphore));
    std::async(std::launch::async, [&] { held.reset(); }).get();
    EXPECT_TRUE(tryToTake(&NamedLocks::openSemaphore));
}

} // namespace
} // namespace rerovo_vuz::platform
