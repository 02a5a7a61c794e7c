/*
 * Runs the camera code against the kernel's vivid driver instead of a simulated adapter. Most
 * tests start a Camera, wait for frames in the shared log and compare pixels with the known test
 * pattern; one goes below Camera and drives the platform ports directly. Some act on the machine
 * itself: they hold a device from another process, drop the effective user or unbind the driver.
 * They therefore need root and must not share the devices with a parallel run.
 */
#include "camera/capture_fixture.h"

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

// The machine has two vivid devices: a webcam with a metadata node beside it, and an HDMI grabber.

namespace rerovo_vuz::test {
namespace {

using Category = CameraStartFailureCategory;
using platform::DeviceChange;
using testing::Contains;

constexpr uid_t kNobody = 65534;

// Writes the device name to the driver's bind or unbind file. Both cameras belong to this one
// platform device, so they come and go together. The flush makes a refused write fail inside the
// assertion.
void tellDriver(const std::string& command)
{
    std::ofstream file("/sys/bus/platform/drivers/vivid/" + command);
    ASSERT_TRUE(file << "vivid.0" << std::flush) << command;
}

/// Two of vivid's eight 75% colour bars, in limited-range BT.601.
void expectColourBars(const cv::Mat& nv12)
{
    // NV12 stacks a half-height chroma plane under the luma, so 270 rows hold a picture 180 high.
    const int height = nv12.rows * 2 / 3;
    // Below the text that vivid writes over them.
    const int row = height - 2;
    for (const auto& [bar, y, u, v] : {std::array{1, 162, 44, 142}, std::array{6, 35, 212, 114}}) {
        // The middle of the bar, rounded down to an even column so that it lands on a U byte with
        // its V next. At 320 wide, bar 1 covers columns 40 to 79 and gives 320 * 3 / 32 * 2 = 60;
        // bar 6 gives 260.
        const int column = nv12.cols * (2 * bar + 1) / 32 * 2;
        const uchar* chroma = nv12.ptr(height + row / 2, column);
        EXPECT_NEAR(*nv12.ptr(row, column), y, 4) << "bar " << bar;
        EXPECT_NEAR(chroma[0], u, 4) << "bar " << bar;
        EXPECT_NEAR(chroma[1], v, 4) << "bar " << bar;
    }
}

class VividTest : public testing::Test {
protected:
    // Enumerates afresh on each call, so two calls give two Camera objects for the same device.
    static std::shared_ptr<Camera> webcam()
    {
        auto camera = enumerateVideoDevices().at(0);
        camera->setRequestedResolution(320, 180, 30);
        return camera;
    }

    LogCapture m_log;
    FrameLog m_frames;
};

TEST_F(VividTest, ListsCaptureNodesByTheirStableLinks)
{
    ASSERT_TRUE(std::filesystem::exists("/dev/video2"));

    const auto cameras = enumerateVideoDevices();

    ASSERT_EQ(cameras.size(), 2U);
    EXPECT_EQ(cameras[0]->friendlyName(), "vivid-000-vid-cap");
    EXPECT_EQ(cameras[1]->friendlyName(), "vivid-001-vid-cap");
    // udev has the same link for both, as it has for twins without serial numbers, and either may have won it.
    EXPECT_THAT((std::array{cameras[0]->id(), cameras[1]->id()}),
                testing::UnorderedElementsAre("/dev/v4l/by-path/platform-vivid.0-video-index0",
                                              testing::AnyOf("/dev/video0", "/dev/video2")));
}

TEST_F(VividTest, NegotiatesAndStreams)
{
    const auto camera = webcam();
    // Both rounds use one Camera, so the second also shows that stop() leaves it able to start
    // with another format.
    for (const CameraResolution wanted : {CameraResolution{640, 360, 15}, CameraResolution{320, 180, 30}}) {
        camera->setRequestedSourceFormat(wanted.width, wanted.height, wanted.fps, VideoSourceCodec::Automatic,
                                         SourceFormatMatchPolicy::Exact);
        ASSERT_TRUE(camera->start(m_frames.callback())) << camera->lastStartFailure().message;
        // More than the driver has buffers.
        ASSERT_TRUE(m_frames.waitForMore(10));
        camera->stop();

        EXPECT_EQ(camera->activeFormat(), wanted);
        EXPECT_EQ(m_frames.newest().size(), cv::Size(wanted.width, wanted.height * 3 / 2));
        expectColourBars(m_frames.newest());
    }
    EXPECT_THAT(camera->cachedResolutions(), Contains(CameraResolution{1280, 720, 30}));
}

TEST_F(VividTest, OffersCommonSizesFromARangeAndConvertsBt709)
{
    const auto grabber = enumerateVideoDevices().at(1);
    grabber->setRequestedResolution(640, 360, 60);

    ASSERT_TRUE(grabber->start(m_frames.callback())) << grabber->lastStartFailure().message;
    ASSERT_TRUE(m_frames.waitForMore(2));

    EXPECT_EQ(grabber->activeFormat(), (CameraResolution{640, 360, 60}));
    // The tolerance of 4 is tight enough to catch a missing conversion: 75% yellow has a luma of
    // about 168 in BT.709 but 162 in BT.601.
    expectColourBars(m_frames.newest());
}

TEST_F(VividTest, ReadsTheControlsThatTheDriverHasAndSendsNoPrivateFrame)
{
    const auto camera = webcam();
    ASSERT_TRUE(camera->start(m_frames.callback()));

    std::map<int, std::pair<int, int>> ranges;
    // Keyed by identifier, so the comparison ignores the order of enumeration but still fails on
    // an additional control.
    for (const CameraControl& control : camera->enumerateStandardControls())
        ranges[control.controlId] = {control.range.minimum, control.range.maximum};
    // Brightness, contrast, hue and saturation.
    EXPECT_EQ(ranges, (decltype(ranges){{0, {0, 255}}, {1, {0, 255}}, {3, {-128, 128}}, {4, {0, 255}}}));
    EXPECT_TRUE(m_log.contains("property=3 status=unsupported stage=range"));

    EXPECT_EQ(camera->privateProtocol().queryPrivateProtocol(21, 60s).code, "ks_property_set_failed");
    // The code above does not say how far the query got; the log line pins the failure to the
    // first attempt at the set stage.
    EXPECT_TRUE(m_log.contains("stage=set attempt=1 hr=0x80070490"));
}

// Keeps a reference to the delivered buffer, so the picture can be examined after the callback has
// returned. Guarded, since the test polls it while a sample may be arriving.
class FirstPicture final : public platform::SampleCallback {
public:
    void onReadSample(const platform::Sample& sample) noexcept override { buffer.set(sample.buffer); }

    Guarded<std::shared_ptr<platform::MediaBuffer>> buffer;
};

TEST_F(VividTest, ConvertsEveryPackedLayoutAndReportsWhatTheDriverAdjusted)
{
    using namespace platform;
    constexpr FrameSize kSize{320, 180};
    VideoCapture::DeviceList devices;
    ASSERT_FALSE(videoCapture()->listDevices(devices).failed());

    for (const Guid& layout : {subtype::kYuy2, subtype::kUyvy, subtype::kRgb24}) {
        SCOPED_TRACE(guidToString(layout));
        const auto picture = std::make_shared<FirstPicture>();
        std::unique_ptr<MediaSource> source;
        std::shared_ptr<SourceReader> reader;
        MediaType actual;
        ASSERT_EQ(devices.at(0)->activate(source), status::kOk);
        ASSERT_EQ(source->createReader(picture, reader).status, status::kOk);

        // Asks for a size slightly off what the driver offers. The call still succeeds, and the
        // 320 by 180 it settled on comes back in the last argument.
        ASSERT_EQ(source->pinType({.subtype = layout, .size = {322, 182}, .rate = {30}}, actual), status::kOk);
        EXPECT_EQ(actual.size, kSize);
        EXPECT_EQ(actual.subtype, layout);

        ASSERT_EQ(reader->setNv12Output(kSize, actual.rate).status, status::kOk);
        ASSERT_EQ(reader->requestSample(), status::kOk);
        ASSERT_TRUE(eventually([&] { return picture->buffer.get() != nullptr; }));
        // The source goes before the pixels are read, so the buffer has to remain valid without
        // it.
        source.reset();
        const auto buffer = picture->buffer.get();
        // The temporary lock lives until the end of the full expression, which covers the whole
        // check.
        expectColourBars(nv12View(BufferLock(*buffer).bytes().data(), kSize.width, kSize.height));
    }
}

TEST_F(VividTest, ABusyDeviceNamesTheOtherProcessesThatHoldIt)
{
    const auto first = webcam();
    const auto second = webcam();
    ASSERT_TRUE(first->start(m_frames.callback()));
    QProcess bystander;
    // Has the same name as the holder but not the device, so a search by process name alone would
    // list it wrongly.
    bystander.start("sleep", {"600"});
    QProcess holder;
    // Opening the node as standard input makes the child hold the device without streaming from
    // it.
    holder.setStandardInputFile(QString::fromStdString(first->id()));
    holder.start("sleep", {"600"});
    ASSERT_TRUE(holder.waitForStarted() && bystander.waitForStarted());

    EXPECT_FALSE(second->start({}));

    const CameraStartFailureInfo failure = second->lastStartFailure();
    EXPECT_EQ(failure.category, Category::DeviceBusy);
    // Only the holder is expected, although this process has the device open too through the first
    // camera.
    EXPECT_EQ(failure.processesJson, formatText(R"([{"pid":%lld,"name":"sleep"}])", holder.processId()));
    // The refused start must not disturb the camera that is already streaming.
    EXPECT_TRUE(m_frames.waitForMore());
    first->stop();
    // The holder still has the node open here, so it was the first camera's streaming that made
    // the device busy.
    EXPECT_TRUE(second->start({}));
    for (QProcess* process : {&holder, &bystander}) {
        process->kill();
        process->waitForFinished();
    }
}

TEST_F(VividTest, ADeviceThatWeMayNotOpenIsListedAndDenied)
{
    // Changes only the effective user, which lets the process return to root below. The result is
    // kept in a variable so that root is back before any expectation about it runs.
    ASSERT_EQ(seteuid(kNobody), 0);
    const auto camera = webcam();
    const bool started = camera->start({});
    ASSERT_EQ(seteuid(0), 0);

    EXPECT_FALSE(started);
    EXPECT_EQ(camera->lastStartFailure().category, Category::PermissionDenied);
}

TEST_F(VividTest, ADeviceThatGoesAwayFailsTheReadAndIsAnnouncedWhenItIsBack)
{
    // Declared before the subscription and so destroyed after it, because the callback writes
    // here.
    Guarded<std::vector<DeviceChange>> changes;
    const auto hearsOfEveryNode = [&](DeviceChange change) {
        // Three nodes: two for capture and the webcam's metadata node.
        return eventually([&] { return std::ranges::count(changes.get(), change) == 3; });
    };
    std::unique_ptr<platform::DeviceNotifications::Subscription> subscription;
    const auto note = [&](DeviceChange change) { changes.with([&](auto& all) { all.push_back(change); }); };
    ASSERT_EQ(platform::deviceNotifications()->subscribe(note, subscription), status::kOk);
    const auto camera = webcam();
    SignalLog failures(camera.get(), &Camera::streamStartFailedAsync);
    ASSERT_TRUE(camera->start(m_frames.callback()));
    ASSERT_TRUE(m_frames.waitForMore());

    tellDriver("unbind");

    ASSERT_TRUE(failures.waitForCount(1));
    EXPECT_EQ(camera->lastStartFailure().category, Category::TemporarilyUnavailable);
    camera->stop();
    ASSERT_TRUE(hearsOfEveryNode(DeviceChange::Removal));
    EXPECT_TRUE(enumerateVideoDevices().empty());

    tellDriver("bind");

    ASSERT_TRUE(hearsOfEveryNode(DeviceChange::Arrival));
    // Looked up again only after every node has arrived; an earlier enumeration could miss the
    // webcam.
    const auto returned = webcam();
    ASSERT_TRUE(returned->start(m_frames.callback())) << returned->lastStartFailure().message;
    EXPECT_TRUE(m_frames.waitForMore());
}

} // namespace
} // namespace rerovo_vuz::test
