#include "control/diagnostics.h"
#include "control/orientation_registry.h"
#include "control/standard_controls.h"
#include "control/transaction_lock.h"
#include "platform/simulated/faulty_threads.h"
#include "support/log_capture.h"
#include "support/printers.h"
#include "support/simulated_cameras.h"
#include "support/test_clock.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <gmock/gmock.h>

#include <future>

namespace rerovo_vuz::test {
namespace {

using enum PrivateProtocolStatus;
using platform::Bytes;
using simulation::ControlFaults;
using testing::ElementsAre;
using testing::SizeIs;

/// Only a hang gets there.
constexpr auto kPlentyOfTime = 60s;

auto outcome(const PrivateProtocolResult& result)
{
    return std::tuple(result.status, result.stage, result.code);
}

class Control : public testing::Test {
protected:
    CameraAddress address(unsigned long long instanceId = 1) const
    {
        return {camera->id(), camera->symbolicLink(), "Name", camera->model().usbIds, instanceId};
    }

    auto subscribe(CameraOrientationRegistry::SampleProvider provider)
    {
        return registry.subscribe(camera->id(), true, std::move(provider), [states = states](const auto& state) {
            if (state.valid)
                states->with([&](auto& list) { list.push_back(state.rotation); });
        });
    }

    LogCapture log;
    SimulatedCameras cameras;
    const std::shared_ptr<simulation::SimulatedCamera> camera =
        cameras.rig().add(simulation::CameraModel::withPanTilt());
    const PrivateProtocol protocol{address()};
    CameraOrientationRegistry& registry = CameraOrientationRegistry::instance();
    const std::shared_ptr<Guarded<std::vector<int>>> states = std::make_shared<Guarded<std::vector<int>>>();
};

TEST_F(Control, SpeaksTheProtocolByteForByte)
{
    camera->mount().setRoll(272);
    EXPECT_THAT(protocol.queryPrivateProtocol(21, kPlentyOfTime).payload, ElementsAre(0x10, 0x01));
    EXPECT_TRUE(protocol.panTiltRelative(-3, 2));

    Bytes query{0x01, 0x15};
    Bytes move{0x01, 0x01, 0x04, 0xFD, 0xFF, 0x02, 0x00, 0x00};
    query.resize(32);
    move.resize(32);
    EXPECT_THAT(camera->control().framesReceived(), ElementsAre(query, move));
    EXPECT_EQ(camera->mount().offset(), cv::Point(-3, 2));

    const std::pair<int, std::size_t> payloadSizes[] = {{4, 1}, {5, 4}, {9, 14}, {13, 5}, {17, 1}, {19, 21}};
    for (const auto& [opcode, size] : payloadSizes)
        EXPECT_THAT(protocol.queryPrivateProtocol(opcode, kPlentyOfTime).payload, SizeIs(size)) << opcode;
}

TEST_F(Control, SendsNothingThatIsMalformedOrNotForThisModel)
{
    EXPECT_EQ(protocol.queryPrivateProtocol(256 + 21, kPlentyOfTime).code, "unsupported_opcode");
    EXPECT_EQ(protocol.writePrivateProtocol(Bytes(33), 9, kPlentyOfTime).code, "invalid_request");
    EXPECT_FALSE(protocol.setData(1, 9, 9, 8));

    CameraAddress anotherModel = address();
    anotherModel.usbIds = {0x046D, 0x0825};
    EXPECT_FALSE(PrivateProtocol(anotherModel).queryCameraOrientation().ok);
    EXPECT_THAT(camera->control().framesReceived(), SizeIs(0));
}

TEST_F(Control, SaysWhatWasWrongWithAnAnswer)
{
    const std::vector tooMany(65, platform::kDeviceSpecificNode);
    const struct {
        ControlFaults faults;
        const char* code;
        std::size_t attempts;
        const char* logged;
    } cases[] = {
        {{.reply = Bytes{2, 21, 2, 0, 0, 0, 0}}, "invalid_header", 3, "reason=invalid_header"},
        {{.reply = Bytes{1, 20, 2, 0, 0, 0, 0}}, "opcode_mismatch", 3, "reason=opcode_mismatch"},
        {{.reply = Bytes{1, 21, 200, 0, 0, 0, 0}}, "payload_length_mismatch", 3, "reason=payload_length_mismatch"},
        {{.reply = Bytes{1, 21, 2, 0, 0}}, "ks_property_get_failed", 1, "stage=get attempt=1 hr=0x8007007a"},
        {{.topology = platform::encodeTopology({})}, "ks_property_set_failed", 0, "hr=0x80070490"},
        {{.topology = platform::encodeTopology(tooMany)}, "ks_property_set_failed", 0, "hr=0x8007000d"},
        {{.topology = Bytes{8, 0, 0, 0, 1, 0, 0, 0}}, "ks_property_set_failed", 0, "hr=0x8007000d"},
        {{.open = status::kAccessDenied}, "ks_property_set_failed", 0, "stage=set attempt=1 hr=0x80070005"},
    };
    TestClock clock(TestClock::Frozen);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.logged);
        clock.advance(2s); // Past the log's throttle.
        log.clear();
        camera->control().clearFramesReceived();
        camera->control().setFaults(each.faults);

        EXPECT_EQ(protocol.queryPrivateProtocol(21, kPlentyOfTime).code, each.code);
        EXPECT_THAT(camera->control().framesReceived(), SizeIs(each.attempts));
        EXPECT_TRUE(log.contains(each.logged));
    }

    camera->control().setFaults({.get = status::kIoDevice});
    camera->control().clearFramesReceived();
    auto persistent = std::async(std::launch::async, [&] { return protocol.queryPrivateProtocol(17, kPlentyOfTime); });
    EXPECT_TRUE(eventually([&] { return camera->control().framesReceived().size() > 5; }));
    clock.advance(kPlentyOfTime);
    EXPECT_EQ(persistent.get().status, DeadlineExceeded);
}

TEST_F(Control, AStuckRequestIsQuarantinedUntilTheDriverGivesItBack)
{
    const TestClock clock(TestClock::Frozen);
    camera->control().setFaults({.stuck = true});

    EXPECT_EQ(outcome(protocol.queryPrivateProtocol(21, 500ms)),
              std::tuple(DeadlineExceeded, "set", "deadline_quarantined"));
    for (const PrivateProtocol& another : {protocol, PrivateProtocol(address(2))}) {
        EXPECT_EQ(outcome(another.queryPrivateProtocol(21, kPlentyOfTime)),
                  std::tuple(Coordination, "backend", "backend_quarantined"));
    }
    EXPECT_THAT(log.lines("] KS I/O quarantined"), ElementsAre(testing::HasSubstr("wait_error=1460")));

    camera->control().setFaults({});
    EXPECT_TRUE(log.waitFor("quarantined KS I/O completed"));
    EXPECT_TRUE(eventually([&] { return protocol.queryCameraOrientation().ok; }));
}

TEST_F(Control, TransactionsNestInOneThreadAndExcludeAnother)
{
    enablePrivateProtocolDiagnostics();
    const CameraUvcTransactionLock outer(camera->id(), 250ms, "outer");
    EXPECT_TRUE(protocol.queryPrivateProtocol(21, kPlentyOfTime).ok());
    EXPECT_THAT(log.lines("root_request=1 "), SizeIs(3));

    auto another = std::async(std::launch::async, [&] { return protocol.queryPrivateProtocol(21, kPlentyOfTime); });
    EXPECT_EQ(another.get().code, "transaction_lock_timeout");
    // A lock that was never held belongs to no transaction.
    EXPECT_THAT(log.lines("action=timeout lock_layer=module"), ElementsAre(testing::HasSubstr(" root_request=0 ")));
}

TEST_F(Control, PollingWaitsForAnotherProcessAndGoesOnWhenThatDies)
{
    // This test, run again as the other process.
    if (const QByteArray cameraId = qgetenv("HOLD_CAMERA"); !cameraId.isEmpty()) {
        const CameraUvcTransactionLock lock(cameraId.toStdString(), 250ms, "holder");
        std::fputs("holding\n", stderr);
        std::getchar();
        return;
    }

    QProcess holder;
    qputenv("HOLD_CAMERA", camera->id());
    holder.setReadChannel(QProcess::StandardError);
    holder.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=Control.PollingWaitsForAnotherProcess*"});
    ASSERT_TRUE(eventually([&] { return holder.readLine() == "holding\n"; }));

    enablePrivateProtocolDiagnostics();
    TestClock clock(TestClock::Running);
    const auto subscription = subscribe([protocol = protocol] { return protocol.queryCameraOrientation(); });
    EXPECT_TRUE(log.waitFor("event=failed stage=transaction_lock"));

    holder.kill();
    holder.waitForFinished();
    clock.advance(2s);
    EXPECT_TRUE(eventually([&] { return registry.state(camera->id()).valid; }));
    EXPECT_FALSE(log.contains("[PrivateTransaction]") || log.contains("[UvcIoPermit]")) << "polls are quiet";
}

TEST_F(Control, ListsTheControlsWhoseRangeCanBeRead)
{
    const TestClock clock(TestClock::Frozen);
    StandardControls controls(address());
    EXPECT_THAT(controls.enumerateStandardControls(), SizeIs(13));
    EXPECT_THAT(log.lines("status=ready stage= hr=0x00000000"), SizeIs(13));

    camera->control().setFaults({.missingGroup = platform::ControlGroup::CameraControl, .getControl = status::kFail});
    EXPECT_THAT(std::async(std::launch::async, [&] { return controls.enumerateStandardControls(); }).get(), SizeIs(8));
    EXPECT_THAT(log.lines("thread changed, rebuilding backend"), SizeIs(1));
    EXPECT_THAT(log.lines("status=unsupported stage=interface"), SizeIs(5));
    EXPECT_THAT(log.lines("status=transport_error stage=get"), SizeIs(8));

    camera->unplug();
    EXPECT_THAT(controls.enumerateStandardControls(), SizeIs(0));
    EXPECT_EQ(controls.runStandardControlTransaction(platform::control::kZoom, 2s).hr, status::kDeviceNotConnected);
}

TEST_F(Control, AControlCallIsLoggedWhileItStillHoldsTheCamera)
{
    enablePrivateProtocolDiagnostics();
    StandardControls controls(address());
    log.clear();
    EXPECT_EQ(controls.runStandardControlTransaction(platform::control::kZoom, 2s).status, "ready");

    std::vector<std::string> order;
    for (const std::string& line : log.lines()) {
        if (line.find("[StandardControl]") != std::string::npos)
            order.push_back("result");
        else if (line.find("event=completed") != std::string::npos)
            order.push_back("permit released");
        else if (line.find("action=released") != std::string::npos)
            order.push_back("transaction released");
    }
    EXPECT_THAT(order, ElementsAre("result", "permit released", "transaction released"));
}

TEST(Roll, SnapsToTheNearestRightAngle)
{
    const std::pair<int, int> cases[] = {{44, 0},    {45, 0},    {46, 90}, {135, 90}, {225, 180},
                                         {226, 270}, {314, 270}, {315, 0}, {360, 0},  {65535, 0}};
    for (const auto& [roll, rotation] : cases)
        EXPECT_EQ(snapRollToRightAngle(roll), rotation) << roll;
}

TEST_F(Control, SubscribersHearOnlyOfANewRightAngleFromWhoeverCanRead)
{
    TestClock clock(TestClock::Frozen);
    const auto roll = std::make_shared<std::atomic<int>>(10);
    const auto reaches = [&](int raw) {
        *roll = raw;
        return eventually([&] { return clock.advance(2s), registry.state(camera->id()).rawRollDegrees == raw; });
    };
    const auto broken = registry.subscribe(camera->id(), true, []() -> CameraOrientationSample { throw 1; }, {});
    const auto working = subscribe([roll] { return CameraOrientationSample{true, true, *roll}; });

    ASSERT_TRUE(reaches(10) && reaches(20) && reaches(272) && reaches(280));
    EXPECT_THAT(states->get(), ElementsAre(0, 270));
    EXPECT_EQ(registry.state(camera->id()).revision, 2u);
}

TEST_F(Control, ASubscriberThatJoinsAsTheCameraTurnsHearsTheNewerStateLast)
{
    const TestClock clock(TestClock::Frozen);
    const auto roll = std::make_shared<std::atomic<int>>(0);
    const auto polled = subscribe([roll] { return CameraOrientationSample{true, true, *roll}; });
    ASSERT_TRUE(eventually([&] { return registry.state(camera->id()).revision == 1; }));

    // The state that it joins with is still being told when the poll that its joining starts has a newer one.
    *roll = 90;
    const auto gate = std::make_shared<Gate>();
    const auto heard = std::make_shared<Guarded<std::vector<std::uint64_t>>>();
    auto joining = std::async(std::launch::async, [&] {
        return registry.subscribe(
            camera->id(), true, [] { return CameraOrientationSample{}; },
            [gate, heard](const CameraOrientationState& state) {
                if (state.revision == 1)
                    gate->pass();
                heard->with([&](auto& revisions) { revisions.push_back(state.revision); });
            });
    });
    ASSERT_TRUE(eventually([&] { return gate->isHolding() && states->get() == std::vector{0, 90}; }));
    gate->open();
    const auto joined = joining.get();
    EXPECT_TRUE(eventually([&] { return heard->get().size() == 2; }));
    EXPECT_THAT(heard->get(), ElementsAre(1u, 2u));
}

TEST_F(Control, ASuspensionLastsUntilEveryOwnerHasResumed)
{
    const auto gate = std::make_shared<Gate>();
    const auto polls = std::make_shared<std::atomic<int>>(0);
    const auto provider = [gate, polls] { return ++*polls, gate->pass(), CameraOrientationSample{}; };
    {
        ScopedAdapter threads(platform::threads(), std::make_shared<simulation::FaultyThreads>());
        threads->failStart("orientation-poll");
        EXPECT_THROW(subscribe(provider), std::system_error);
    }
    const auto subscription = subscribe(provider);
    ASSERT_TRUE(eventually([&] { return gate->isHolding(); }));

    EXPECT_FALSE(registry.suspend(camera->id(), "a", -5ms));
    gate->open();
    EXPECT_TRUE(registry.suspend(camera->id(), "b", kPlentyOfTime));
    registry.resume(camera->id(), "a");
    EXPECT_TRUE(registry.suspend(camera->id(), "b", 0ms));
    EXPECT_EQ(*polls, 1);

    registry.resume(camera->id(), "b");
    EXPECT_TRUE(eventually([&] { return *polls >= 2; }));
}

} // namespace
} // namespace rerovo_vuz::test
