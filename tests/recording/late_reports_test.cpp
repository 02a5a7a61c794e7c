#include "recording/late_reports.h"
#include "support/wait.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

namespace rerovo_vuz::test {
namespace {

using namespace std::chrono_literals;

// A take's file thread may report long after the take, while its recorder goes away. A report under way is waited
// for, so that it never reaches a host that has gone, and nothing is said once the recorder has closed.
TEST(LateReports, AreWaitedForWhileUnderWayAndSayNothingOnceClosed)
{
    Gate host;
    std::atomic<int> heard = 0;
    LateReports reports([&](const std::string&, const std::string&, const std::string&) {
        host.pass();
        ++heard;
    });
    auto reported = std::async(std::launch::async, [&] { reports.warn("code", "clip.mp4", "kept"); });
    ASSERT_TRUE(eventually([&] { return host.isHolding(); }));

    auto closed = std::async(std::launch::async, [&] { reports.close(); });
    EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout) << "closed while the host was still being told";
    host.open();
    closed.get();
    reported.get();
    EXPECT_EQ(heard, 1);

    reports.warn("code", "clip.mp4", "kept");
    EXPECT_EQ(heard, 1);
}

// A host that goes away from within its own slot, on the reporting thread, is not kept waiting for itself.
TEST(LateReports, AHostThatClosesThemFromItsSlotIsNotKeptWaiting)
{
    LateReports* self = nullptr;
    LateReports reports([&](const std::string&, const std::string&, const std::string&) { self->close(); });
    self = &reports;
    auto reported = std::async(std::launch::async, [&] { reports.warn("code", "clip.mp4", "kept"); });
    ASSERT_TRUE(eventually([&] { return reported.wait_for(0s) == std::future_status::ready; }));
}

} // namespace
} // namespace rerovo_vuz::test
