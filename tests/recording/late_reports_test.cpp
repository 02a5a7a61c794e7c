#include "recording/late_reports.h"
#include "support/wait.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace rerovo_vuz::test {
namespace {

using namespace std::chrono_literals;

// A take's file thread may report long after the take, while its recorder goes away. A report comes only after the
// take's end has been reported, a report under way is waited for, so that it never reaches a host that has gone,
// and nothing is said once the recorder has closed.
TEST(LateReports, FollowTheTakesEndAreWaitedForWhileUnderWayAndSayNothingOnceClosed)
{
    Gate host;
    std::atomic<int> heard = 0;
    LateReports reports([&](const std::string&, const std::string&, const std::string&) {
        host.pass();
        ++heard;
    });
    auto reported = std::async(std::launch::async, [&] { reports.warn(2, "code", "clip.mp4", "kept"); });
    reports.takeReported(1);
    EXPECT_EQ(reported.wait_for(50ms), std::future_status::timeout) << "told before the end of its take";
    EXPECT_FALSE(host.isHolding());
    reports.takeReported(3);
    ASSERT_TRUE(eventually([&] { return host.isHolding(); }));

    auto closed = std::async(std::launch::async, [&] { reports.close(); });
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout) << "closed while the host was still being told";
    host.open();
    closed.get();
    reported.get();
    EXPECT_EQ(heard, 1);

    reports.warn(1, "code", "clip.mp4", "kept");
    EXPECT_EQ(heard, 1);

    // One that still waits for its take's end is let go by the close.
    LateReports unheard([&](const std::string&, const std::string&, const std::string&) { ++heard; });
    auto waiting = std::async(std::launch::async, [&] { unheard.warn(1, "code", "clip.mp4", "kept"); });
    unheard.close();
    waiting.get();
    EXPECT_EQ(heard, 1);
}

// A host that goes away from within its own slot, on the reporting thread, is not kept waiting for itself.
TEST(LateReports, AHostThatClosesThemFromItsSlotIsNotKeptWaiting)
{
    LateReports* self = nullptr;
    LateReports reports([&](const std::string&, const std::string&, const std::string&) { self->close(); });
    self = &reports;
    reports.takeReported(1);
    auto reported = std::async(std::launch::async, [&] { reports.warn(1, "code", "clip.mp4", "kept"); });
    ASSERT_TRUE(eventually([&] { return reported.wait_for(0s) == std::future_status::ready; }));
}

} // namespace
} // namespace rerovo_vuz::test
