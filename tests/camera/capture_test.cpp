#include "camera/capture_fixture.h"

#include "platform/linux/buffer_pool.h"

#include <opencv2/core.hpp>

#include <atomic>

namespace rerovo_vuz::test {
namespace {

using simulation::CameraMode;
using simulation::CaptureFault;
using Operation = simulation::CaptureOperation;
using Category = CameraStartFailureCategory;
using Step = platform::CaptureStep;

/// Red over green on the left, white over black on the right.
cv::Mat quarters()
{
    return cv::Mat_<cv::Vec3b>({2, 2}, {{0, 0, 255}, {255, 255, 255}, {0, 255, 0}, {0, 0, 0}});
}

/// Against the textbook values of limited-range BT.601, not against any converter of ours.
void expectQuarters(const cv::Mat& nv12, cv::Size size)
{
    ASSERT_EQ(nv12.size(), cv::Size(size.width, size.height * 3 / 2));
    const int expected[2][2][3] = {{{81, 90, 240}, {235, 128, 128}}, {{145, 54, 34}, {16, 128, 128}}};
    for (const int y : {0, size.height - 2}) {
        for (const int x : {0, size.width - 2}) {
            const uchar* chroma = nv12.ptr(size.height + y / 2, x);
            const int found[] = {*nv12.ptr(y, x), chroma[0], chroma[1]};
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_NEAR(found[plane], expected[y > 0][x > 0][plane], 4) << x << ',' << y << " plane " << plane;
        }
    }
}

TEST_F(CaptureTest, EveryLayoutArrivesAsUprightLimitedRangeNv12)
{
    const struct {
        const char* format;
        std::uint32_t width;
        int stride;
        bool manual;
    } cases[] = {
        {"NV12", 128, 0, false},  {"NV12", 100, 112, false},   {"MJPG", 128, 0, false},   {"MJPG", 100, 0, false},
        {"H264", 128, 0, false},  {"H264", 100, 0, false},     {"YUY2", 100, 208, false}, {"UYVY", 128, 0, false},
        {"RGB24", 128, 0, false}, {"RGB24", 100, -304, false}, {"YUY2", 100, 208, true},  {"UYVY", 128, 0, true},
        {"RGB24", 128, 0, true},  {"RGB24", 100, -304, true},
    };
    for (const auto& [format, width, stride, manual] : cases) {
        SCOPED_TRACE(formatText("%s width %u stride %d manual %d", format, width, stride, manual));
        plugIn({{format, width, 68, 120, 1, stride}}, quarters());
        if (manual)
            m_device->faults().fail(Operation::SetNv12Output, {status::kCodecNotFound});

        ASSERT_TRUE(start());
        ASSERT_TRUE(m_frames.waitForMore(3));

        EXPECT_TRUE(m_log.contains(manual ? "output=manual_nv12" : "output=media_foundation_nv12"));
        expectQuarters(m_frames.newest(), cv::Size(width, 68));
    }
}

TEST_F(CaptureTest, StartsStopsAndStartsAgain)
{
    plugIn();
    for (int run = 1; run <= 2; ++run) {
        ASSERT_TRUE(start());
        EXPECT_TRUE(start());
        ASSERT_TRUE(m_frames.waitForMore(2));
        EXPECT_TRUE(m_camera->isCapturing());
        EXPECT_EQ(m_device->openCount(), run);
        m_camera->setLightLinkageFaceSelectionEnabled(true);
        m_camera->setLightLinkageSelectedFaceTarget(0, 1, 2, 3, 4);

        m_camera->stop();

        EXPECT_FALSE(m_camera->isCapturing());
        EXPECT_FALSE(m_device->isOpen());
        EXPECT_FALSE(m_camera->lightLinkageFaceSelectionEnabled());
        EXPECT_FALSE(m_camera->lightLinkageSelectedFaceTarget().valid);
    }
}

TEST_F(CaptureTest, AProbeOpensTheDeviceForTheNextStartOrUntilTheCameraGoes)
{
    plugIn();
    EXPECT_FALSE(m_camera->prepareMediaSource().isFailure());
    ASSERT_TRUE(start());
    EXPECT_EQ(m_device->openCount(), 1);
    EXPECT_TRUE(m_log.contains("Reused prepared Media Foundation source"));
    m_camera->stop();

    m_device->setDenied(true);
    const CameraStartFailureInfo failure = m_camera->prepareMediaSource();
    EXPECT_EQ(failure.category, Category::PermissionDenied);
    EXPECT_EQ(failure.stage + ": " + failure.message, "enumerate_device: Target video capture device not found");
    EXPECT_FALSE(m_camera->lastStartFailure().isFailure());

    m_device->setDenied(false);
    EXPECT_FALSE(m_camera->prepareMediaSource().isFailure());
    m_camera.reset();
    EXPECT_FALSE(m_device->isOpen());
}

TEST_F(CaptureTest, AFailedStartNamesItsStepAndClosesTheDevice)
{
    const struct {
        Operation operation;
        CaptureFault fault;
        Category category;
        const char* text;
    } cases[] = {
        {Operation::ListDevices,
         {},
         Category::TemporarilyUnavailable,
         "enumerate_device: No video capture device found"},
        {Operation::ListDevices,
         {.step = Step::SelectVideoDevices},
         Category::TemporarilyUnavailable,
         "enumerate_device: Set video capture source type failed"},
        {Operation::ReadLink,
         {},
         Category::TemporarilyUnavailable,
         "enumerate_device: Target video capture device not found"},
        {Operation::Activate,
         {status::kAccessDenied},
         Category::PermissionDenied,
         "activate_device: Activate video capture device failed"},
        {Operation::CreateReader,
         {.step = Step::SetReaderCallback},
         Category::TemporarilyUnavailable,
         "create_source_reader: Set async callback failed"},
        {Operation::CreateReader,
         {status::kSharingViolation},
         Category::DeviceBusy,
         "create_source_reader: Create source reader from media source failed"},
        {Operation::ReadNativeType,
         {.after = 1},
         Category::InternalError,
         "configure_format: Configure media type failed"},
        {Operation::SetNv12Output,
         {.step = Step::CreateOutputType},
         Category::InternalError,
         "configure_format: Configure media type failed"},
        {Operation::RequestSample,
         {status::kStreamingStartFailed},
         Category::DeviceBusy,
         "read_sample: Initial ReadSample failed"},
    };
    plugIn();
    for (const auto& [operation, fault, category, text] : cases) {
        SCOPED_TRACE(text);
        auto& faults = operation == Operation::ListDevices ? m_cameras.rig().faults() : m_device->faults();
        faults.fail(operation, fault);

        EXPECT_FALSE(start());

        const CameraStartFailureInfo failure = m_camera->lastStartFailure();
        EXPECT_EQ(failure.stage + ": " + failure.message, text);
        EXPECT_EQ(failure.category, category);
        EXPECT_EQ(failure.recoverable,
                  category == Category::TemporarilyUnavailable || category == Category::DeviceBusy);
        EXPECT_FALSE(m_device->isOpen());
        faults.clear();
    }
    EXPECT_TRUE(start());
    EXPECT_FALSE(m_camera->lastStartFailure().isFailure());
}

TEST_F(CaptureTest, AReadFailureIsReportedOnceAndTheCameraCanStartAgain)
{
    const struct {
        std::function<void()> cause;
        const char* text;
    } cases[] = {
        {[&] { m_device->failRead(); }, "0x8007045d Async ReadSample failed before first frame"},
        {[&] { m_device->faults().fail(Operation::DeliverSample, {status::kVideoDevicePreempted, 2}); },
         "0xc00d3ea3 Async ReadSample failed after streaming started"},
        {[&] { m_device->faults().fail(Operation::RequestSample, {.after = 1}); },
         "0x80004005 Async ReadSample failed after streaming started"},
        {[&] { m_device->faults().alterSample.set([](auto& sample) { sample.flags = platform::Sample::kErrorFlag; }); },
         "0x80004005 Async ReadSample failed before first frame"},
    };
    for (const auto& [cause, text] : cases) {
        SCOPED_TRACE(text);
        plugIn();
        SignalLog failures(m_camera.get(), &Camera::streamStartFailedAsync);
        cause();

        ASSERT_TRUE(start());
        ASSERT_TRUE(failures.waitForCount(1));

        const CameraStartFailureInfo failure = m_camera->lastStartFailure();
        EXPECT_EQ(failure.code + ' ' + failure.message, text);
        EXPECT_EQ(failure.stage, "read_sample");
        EXPECT_FALSE(m_camera->isCapturing());

        m_device->faults().clear();
        m_device->faults().alterSample.set({});
        ASSERT_TRUE(start());
        ASSERT_TRUE(m_frames.waitForMore());
        EXPECT_EQ(failures.count(), 1U);
    }
}

class UnlockableBuffer final : public platform::MediaBuffer {
    Status lock(std::span<const std::uint8_t>&) override { return status::kFail; }
    void unlock() override { ADD_FAILURE(); }
};

TEST_F(CaptureTest, BadSamplesAndExceptionsCostOneFrameEach)
{
    constexpr std::size_t kFrameBytes = 64 * 48 * 3 / 2;
    plugIn();
    platform::BufferPool pool;
    std::vector<std::shared_ptr<platform::MediaBuffer>> script{pool.take(kFrameBytes - 1), nullptr,
                                                               std::make_shared<UnlockableBuffer>(), pool.take(1),
                                                               pool.take(kFrameBytes + 1)};
    auto samples = std::make_shared<std::atomic<std::size_t>>(0);
    m_device->faults().alterSample.set([script, samples](platform::Sample& sample) {
        if (const std::size_t index = (*samples)++; index < script.size())
            sample.buffer = script[index];
    });

    auto firstDelivered = std::make_shared<std::atomic<std::size_t>>(0);
    ASSERT_TRUE(m_camera->start([samples, firstDelivered, deliver = m_frames.callback()](auto... frame) {
        if (*firstDelivered == 0) {
            *firstDelivered = samples->load();
            throw std::runtime_error("listener broke");
        }
        deliver(frame...);
    }));
    ASSERT_TRUE(m_frames.waitForMore(2));

    EXPECT_EQ(*firstDelivered, script.size());
    EXPECT_THAT(m_log.lines("incomplete NV12 frame"),
                testing::ElementsAre(testing::HasSubstr("expected=4608 actual=4607 width=64 height=48")));
    EXPECT_TRUE(m_log.contains("listener broke"));
    EXPECT_TRUE(m_camera->isCapturing());
}

TEST_F(CaptureTest, StopClosesTheDeviceWhileAFrameCallbackIsStillRunning)
{
    plugIn();
    const auto gate = std::make_shared<Gate>();
    const FrameLog lateFrames;
    ASSERT_TRUE(m_camera->start([gate, deliver = lateFrames.callback()](auto... frame) {
        gate->pass();
        deliver(frame...);
    }));
    ASSERT_TRUE(eventually([&] { return gate->isHolding(); }));

    m_camera = enumerateVideoDevices().back();
    EXPECT_FALSE(m_device->isOpen());
    ASSERT_TRUE(start());
    ASSERT_TRUE(m_frames.waitForMore());

    // The held callback can still read its frame, and is the last of its kind.
    gate->open();
    ASSERT_TRUE(eventually([&] { return gate.use_count() == 1; }));
    EXPECT_EQ(lateFrames.count(), 1);
}

TEST_F(CaptureTest, TheCaptureThreadMayDestroyTheCamera)
{
    for (const bool fromFailureSignal : {false, true}) {
        plugIn();
        const auto owner = std::make_shared<Guarded<std::shared_ptr<Camera>>>(m_camera);
        const auto release = [owner](auto...) { owner->set(nullptr); };
        QObject::connect(m_camera.get(), &Camera::streamStartFailedAsync, [release] { release(); });
        m_device->setSilent(true);
        ASSERT_TRUE(m_camera->start(release));
        m_camera.reset();

        if (fromFailureSignal)
            m_device->unplug();
        else
            m_device->setSilent(false);

        EXPECT_TRUE(eventually([&] { return !m_device->isOpen(); }));
    }
}

} // namespace
} // namespace rerovo_vuz::test
