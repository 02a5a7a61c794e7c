#include "camera/capture_fixture.h"

namespace rerovo_vuz::test {
namespace {

using simulation::CameraMode;
using Operation = simulation::CaptureOperation;
using Category = CameraStartFailureCategory;
using Policy = SourceFormatMatchPolicy;
using Codec = VideoSourceCodec;
using testing::HasSubstr;

const std::vector<CameraMode> kWebcam = {
    {"MJPG", 1920, 1080, 30}, {"H264", 1920, 1080, 30}, {"NV12", 1920, 1080, 30}, {"YUY2", 1280, 720, 30}};

class NegotiationTest : public CaptureTest {
protected:
    bool startWith(CameraResolution size, Policy policy, Codec codec = Codec::Automatic)
    {
        m_camera->setRequestedSourceFormat(size.width, size.height, size.fps, codec, policy);
        return start();
    }

    /// The indices of the modes that were tried, in order.
    std::string attempts() const
    {
        std::string indices;
        for (const std::string& line : m_log.lines("result=attempt"))
            indices += line[line.find("type_index=") + std::size("type_index")];
        return indices;
    }
};

TEST_F(NegotiationTest, ThePolicyDecidesTheOrderOfAttempts)
{
    const std::vector<CameraMode> shapes = {
        {"NV12", 640, 480, 30}, {"NV12", 1280, 720, 35}, {"NV12", 1280, 720, 25},          {"NV12", 1344, 756, 30},
        {"NV12", 640, 360, 30}, {"NV12", 960, 540, 30},  {"NV12", 1280, 720, 30000, 1001},
    };
    const struct {
        const std::vector<CameraMode>& modes;
        CameraResolution size;
        Policy policy;
        Codec codec;
        const char* order;
    } cases[] = {
        {kWebcam, {1920, 1080, 30}, Policy::Preferred, Codec::Automatic, "0123"},
        {kWebcam, {1920, 1080, 30}, Policy::Preferred, Codec::Uncompressed, "2301"},
        {kWebcam, {1920, 1080, 30}, Policy::Exact, Codec::Automatic, "012"},
        {kWebcam, {1920, 1080, 30}, Policy::Exact, Codec::H264, "1"},
        {kWebcam, {1920, 1080, 30}, Policy::StartupFallback, Codec::Automatic, "1203"},
        {kWebcam, {1920, 1080, 30}, Policy::StartupFallback, Codec::Mjpeg, "0213"},
        {shapes, {1280, 720, 30}, Policy::Preferred, Codec::Automatic, "6543120"},
        {shapes, {1280, 720, 30}, Policy::StartupFallback, Codec::Automatic, "6543021"},
        {shapes, {1280, 720, 30}, Policy::Exact, Codec::Automatic, "6"},
    };
    for (const auto& [modes, size, policy, codec, order] : cases) {
        plugIn(modes);
        m_device->faults().fail(Operation::PinType, {status::kInvalidMediaType});

        EXPECT_FALSE(startWith(size, policy, codec));

        EXPECT_EQ(attempts(), order);
        EXPECT_EQ(m_camera->lastStartFailure().code, "native_format_mismatch");
    }
}

TEST_F(NegotiationTest, SkipsWhatItCannotUseAndRecordsWhatItGot)
{
    plugIn({{"I420", 64, 48, 30},
            {"NV12", 64, 48, 0},
            {"NV12", 64, 48, 15, 2},
            {"NV12", 64, 48, 15, 2},
            {"YUY2", 64, 36, 30000, 1001},
            {"UYVY", 64, 36, 30}});
    m_camera->setRequestedResolution(128, 96, 8);

    ASSERT_TRUE(start());

    // 7.5 is listed as 8 and then fails to read back as 8; its twin is not tried again.
    EXPECT_EQ(attempts(), "24");
    EXPECT_THAT(m_camera->cachedResolutions(),
                testing::ElementsAre(CameraResolution{64, 48, 8}, CameraResolution{64, 36, 30}));
    EXPECT_EQ(m_camera->activeFormat(), (CameraResolution{64, 36, 30}));
    EXPECT_EQ(m_camera->requestedFormat().resolution, m_camera->activeFormat());
    EXPECT_EQ(m_camera->nativeFrameTiming().denominator, 1001U);
    EXPECT_TRUE(m_log.contains("native_count=6 candidate_count=3 match_result=candidates_available profiles=["
                               "{index=0,size=64x48,fps_ratio=30/1,fps=30,nominal_fps=30,codec=unsupported,"
                               "subtype=unsupported,subtype_guid={30323449-0000-0010-8000-00AA00389B71},"
                               "major_guid={73646976-0000-0010-8000-00AA00389B71},"
                               "attrs_hr={major=0x0,size=0x0,fps=0x0,subtype=0x0}},{index=1,"));
    EXPECT_TRUE(m_log.contains("requested=128x96@8 selected=64x36@30 native_ratio=30000/1001 native_fps=29.970030 "
                               "frame_duration_100ns=333667 subtype=yuy2 codec=uncompressed policy=preferred "
                               "fallback=true output=media_foundation_nv12"));
}

// Whatever an adapter lets through, a size that no frame buffer can hold is never offered, tried or listed.
TEST_F(NegotiationTest, PassesOverSizesTooLargeToComputeWith)
{
    // A row of the first would take 2.4 GB as it comes, and the second's NV12 picture 3.6 GB.
    plugIn({{"RGB24", 800'000'000, 1, 30}, {"MJPG", 60'000, 40'000, 30}, {"NV12", 64, 48, 30}});

    ASSERT_TRUE(startWith({60'000, 40'000, 30}, Policy::Preferred));

    EXPECT_EQ(attempts(), "2");
    EXPECT_THAT(m_camera->cachedResolutions(), testing::ElementsAre(CameraResolution{64, 48, 30}));
    EXPECT_EQ(m_camera->activeFormat(), (CameraResolution{64, 48, 30}));
}

TEST_F(NegotiationTest, NoCandidateListsWhatTheCameraOffers)
{
    plugIn(kWebcam);

    EXPECT_FALSE(startWith({640, 480, 30}, Policy::Exact));

    const CameraStartFailureInfo failure = m_camera->lastStartFailure();
    EXPECT_EQ(failure.category, Category::UnsupportedFormat);
    EXPECT_EQ(failure.code + ' ' + failure.nativeCode, "video_info_mode_unsupported 0xc00d36b4");
    EXPECT_EQ(failure.detailsJson,
              R"({"requested":{"width":640,"height":480,"fps":30,"codec":"automatic","policy":"exact"},)"
              R"("selected_subtype":"","available":["1920x1080@30:mjpeg","1920x1080@30:h264","1920x1080@30:nv12",)"
              R"("1280x720@30:yuy2"]})");

    plugIn({});
    const auto codeAfter = [&](bool started) { return started ? "" : m_camera->lastStartFailure().code; };
    EXPECT_EQ(codeAfter(start()), "legacy_mode_unsupported");
    EXPECT_EQ(codeAfter(startWith({3840, 2160, 30}, Policy::StartupFallback)), "default_4k30_unsupported");
    EXPECT_EQ(codeAfter(startWith({3840, 2160, 60}, Policy::Preferred)), "preferred_mode_unsupported");
}

TEST_F(NegotiationTest, RejectionsBlameTheFormatOnlyWhenTheDeviceIsWell)
{
    const struct {
        Operation operation;
        Status status;
        Policy policy;
        const char* attempts;
        Category category;
        const char* outcome;
    } cases[] = {
        {Operation::PinType, status::kBusy, Policy::Preferred, "01", Category::DeviceBusy,
         "pin_native_type 0x800700aa"},
        {Operation::SetNativeType, status::kVideoDeviceInvalidated, Policy::Exact, "01",
         Category::TemporarilyUnavailable, "set_native_type 0xc00d3ea2"},
        {Operation::PinType, status::kAccessDenied, Policy::Preferred, "01", Category::UnsupportedFormat,
         "configure_format native_format_mismatch"},
        {Operation::PinType, status::kAccessDenied, Policy::StartupFallback, "1", Category::PermissionDenied,
         "pin_native_type 0x80070005"},
        {Operation::SetNv12Output, status::kCodecNotFound, Policy::StartupFallback, "10", Category::UnsupportedFormat,
         "configure_format decoder_unavailable"},
    };
    for (const auto& [operation, status, policy, tried, category, outcome] : cases) {
        SCOPED_TRACE(outcome);
        plugIn({{"MJPG", 64, 48, 30}, {"H264", 64, 48, 30}});
        m_device->faults().fail(operation, {status});

        EXPECT_FALSE(startWith({64, 48, 30}, policy));

        const CameraStartFailureInfo failure = m_camera->lastStartFailure();
        EXPECT_EQ(attempts(), tried);
        EXPECT_EQ(failure.category, category);
        EXPECT_EQ(failure.stage + ' ' + failure.code, outcome);
    }
}

TEST_F(NegotiationTest, MovesOnFromAFormatThatTheDeviceAdjusts)
{
    plugIn({{"MJPG", 64, 48, 120}, {"NV12", 64, 48, 120}});
    m_device->faults().alterReadBack.set([](platform::MediaType& type) {
        if (type.subtype == platform::subtype::kMjpg)
            type.size.width = 32;
    });

    ASSERT_TRUE(start());

    EXPECT_TRUE(m_log.contains("type_index=0 subtype=mjpeg stage=pin_native_type hr=0xc00d36b4"));
    EXPECT_THAT(m_log.lines("Selected"), testing::ElementsAre(HasSubstr("subtype=nv12")));
}

TEST_F(NegotiationTest, FramesHaveTheNegotiatedSizeWhenTheLastReadBackFails)
{
    plugIn({{"NV12", 64, 48, 120}});
    m_device->faults().fail(Operation::ReadCurrentType, {.after = 2});
    m_camera->setRequestedResolution(32, 24, 120);

    ASSERT_TRUE(start());
    ASSERT_TRUE(m_frames.waitForMore());

    EXPECT_EQ(m_frames.newest().size(), cv::Size(64, 72));
    EXPECT_EQ(m_camera->activeFormat(), CameraResolution());
}

} // namespace
} // namespace rerovo_vuz::test
