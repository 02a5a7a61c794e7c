// What the device ports must do on any machine, with or without a camera.

#include "platform/audio_endpoints.h"
#include "platform/camera_controls.h"
#include "platform/device_notifications.h"
#include "platform/extension_units.h"
#include "platform/port_test.h"
#include "platform/process.h"

namespace rerovo_vuz::platform {
namespace {

using DevicesTest = test::MediaTest;

// Absence is answered in each port's own way: the listing still succeeds, lookups come back empty,
// and opening fails with a status and leaves the pointer null.
TEST_F(DevicesTest, ACameraThatIsNotThereIsNowhereToBeFound)
{
    const std::string id = R"(\\?\usb#vid_ffff&pid_ffff#absent)";

    VideoCapture::DeviceList cameras;
    EXPECT_EQ(videoCapture()->listDevices(cameras).status, status::kOk);
    EXPECT_TRUE(videoCapture()->deviceAncestry(R"(usb\vid_ffff&pid_ffff\absent)", 8).empty());
    EXPECT_EQ(audioEndpoints()->cameraContainerId(id), "");

    std::unique_ptr<ControlDevice> controls;
    EXPECT_EQ(cameraControls()->findDevice(id, controls), status::kDeviceNotConnected);
    std::unique_ptr<UnitDevice> unit;
    EXPECT_TRUE(extensionUnits()->open(id, unit).failed());
    EXPECT_FALSE(controls || unit);
}

// Leaving is the destruction of the subscription at the end of the test, so there is no call for
// it.
TEST_F(DevicesTest, HotPlugCanBeWatchedAndLeft)
{
    std::unique_ptr<DeviceNotifications::Subscription> subscription;
    EXPECT_EQ(deviceNotifications()->subscribe([](DeviceChange) {}, subscription), status::kOk);
    EXPECT_TRUE(subscription);
}

TEST_F(DevicesTest, AThreadOfOursHasItsOwnIdAndApartment)
{
    std::uint32_t id = 0;
    // Starts as a failure, so that kOk can only come from the thread having run.
    Status entered = status::kFail;
    // Some systems limit thread names, Linux to 15 characters; a longer one must not keep the
    // thread from starting.
    threads()
        ->start("a name longer than some systems take",
                [&] {
                    id = currentThreadId();
                    // The temporary leaves the apartment again at the end of this statement, on
                    // the thread that entered it.
                    entered = ThreadApartment(Apartment::SingleThreaded).status();
                })
        .join();
    // Both values are read only after the join, so they need no lock.
    EXPECT_EQ(entered, status::kOk);
    EXPECT_NE(id, 0U);
    EXPECT_NE(id, currentThreadId());
}

} // namespace
} // namespace rerovo_vuz::platform
