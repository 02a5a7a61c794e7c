#include "camera/capture_fixture.h"

#include "camera/failure_classification.h"
#include "camera/identity.h"

namespace rerovo_vuz::test {
namespace {

using Operation = simulation::CaptureOperation;
using DevicesTest = CaptureTest;

TEST_F(DevicesTest, ListsEveryNamedCameraButOurOwnVirtualOne)
{
    auto& rig = m_cameras.rig();
    for (const char* name : {" tessik virtual camera ", "tessik Virtual Camera2", "TESSIK VIRTUAL CAMERA (2)",
                             "tessik Virtual Cameraé", " tessik Virtual Cam"})
        rig.add({.name = name});
    rig.add()->faults().fail(Operation::ReadName, {});
    rig.add({.name = "No link"})->faults().fail(Operation::ReadLink, {});

    const auto cameras = enumerateVideoDevices();

    std::vector<std::string> names;
    std::ranges::transform(cameras, std::back_inserter(names), &Camera::friendlyName);
    ASSERT_THAT(names, testing::ElementsAre("tessik Virtual Camera2", "tessik Virtual Cameraé", " tessik Virtual Cam",
                                            "No link"));
    EXPECT_EQ(cameras.back()->id(), "");
    EXPECT_EQ(m_log.lines("INFO Skip tessik").size(), 2U);

    rig.faults().fail(Operation::AcquireRuntime, {});
    EXPECT_TRUE(enumerateVideoDevices().empty());
    EXPECT_TRUE(m_log.contains("ERROR MFStartup failed: 0x80004005"));
}

TEST_F(DevicesTest, TheIdentityComesFromTheLink)
{
    const auto device = m_cameras.rig().add({.usbIds = {0xAB12, 0x0825}});
    const auto camera = enumerateVideoDevices().at(0);

    EXPECT_EQ(camera->id(), device->id());
    EXPECT_EQ(camera->symbolicLink(), device->symbolicLink());
    EXPECT_EQ(std::pair(camera->vid(), camera->pid()), (std::pair<std::uint16_t, std::uint16_t>(0xAB12, 0x0825)));
    EXPECT_THAT(camera->usbInstanceKey(), testing::MatchesRegex("SIM[0-9]+"));
    EXPECT_NE(enumerateVideoDevices().at(0)->instanceId(), camera->instanceId());
    EXPECT_EQ(device->openCount(), 0);

    EXPECT_EQ(usbInstanceKeyFromSymbolicLink(R"(\\?\display#int3470#4&2b&0#{class})", m_cameras.rig()), "4&2b&0");
    EXPECT_EQ(parseVidPidFromSymbolicLink("USB#VID_12345&PID_x").vendor, 0x1234);
    EXPECT_EQ(parseVidPidFromSymbolicLink("USB#VID_12345&PID_x").product, 0);
}

TEST_F(DevicesTest, ABusyCameraNamesTheFirstEightOtherUsers)
{
    auto& rig = m_cameras.rig();
    std::vector<platform::ProcessSnapshotEntry> users = {
        {rig.ownProcessId(), "aaa-us", "/us"},
        {0, "aaa-idle", "/idle"},
        {5, "aaa-\xff", "/broken"},
        {9, "Meet", "/opt/meet"},
        {7, "b\"é", "", "Store.App"},
    };
    for (std::uint32_t pid = 26; pid > 20; --pid)
        users.push_back({pid, "zoo", "/zoo"});
    rig.setCameraUsers(users);
    rig.setOtherProcesses(
        {{8, "meet", "/OPT/MEET"}, {3, "helper", "/elsewhere", "store.app"}, {4, "editor", "/editor"}});
    plugIn();
    m_device->setBusy(true);

    EXPECT_FALSE(start());

    const CameraStartFailureInfo failure = m_camera->lastStartFailure();
    EXPECT_EQ(failure.category, CameraStartFailureCategory::DeviceBusy);
    EXPECT_TRUE(failure.recoverable);
    EXPECT_EQ(failure.processesJson,
              R"([{"pid":7,"name":"b\"é"},{"pid":3,"name":"helper"},{"pid":8,"name":"meet"},{"pid":9,"name":"Meet"},)"
              R"({"pid":21,"name":"zoo"},{"pid":22,"name":"zoo"},{"pid":23,"name":"zoo"},{"pid":24,"name":"zoo"}])");
    EXPECT_EQ(classifyStartFailure("read_sample", status::kAccessDenied, "").processesJson, "[]");
}

} // namespace
} // namespace rerovo_vuz::test
