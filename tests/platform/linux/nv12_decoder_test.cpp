#include "platform/linux/nv12_decoder.h"

#include "platform/simulated/packet_encoder.h"
#include "support/log_capture.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::platform {
namespace {

TEST(Nv12Decoder, CarriesOnAfterPacketsThatAreNoPictures)
{
    // The drop warning is throttled for the whole process: a packet that another test dropped just before would keep
    // this one's quiet.
    forgetLogThrottles();
    const test::LogCapture log;
    for (const Guid& layout : {subtype::kMjpg, subtype::kH264, subtype::kYuy2}) {
        SCOPED_TRACE(guidToString(layout));
        const MediaType type{.subtype = layout, .size = {64, 48}, .rate = {30}, .stride = packedStride(layout, 64)};
        BufferPool pool;
        simulation::PacketEncoder encoder;
        Nv12Decoder decoder;
        ASSERT_EQ(encoder.open(type), status::kOk);
        ASSERT_EQ(decoder.open(type, {}), status::kOk);

        EXPECT_FALSE(decoder.decode(pool.take(0)));
        EXPECT_FALSE(decoder.decode(pool.copy(std::vector<std::uint8_t>(100, 0x55))));
        const auto frame = decoder.decode(encoder.encode(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(255)), pool));

        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->bytes().size(), 64U * 72);
        EXPECT_NEAR(frame->bytes().front(), 235, 2);
    }
    EXPECT_TRUE(log.contains("dropped a packet"));
}

// A stream may declare any size, and FFmpeg's decoders would allocate pictures of it: they take none beyond the
// negotiated area, while the negotiated size itself still decodes.
TEST(Nv12Decoder, TakesNoPictureLargerThanTheFormat)
{
    const auto h264 = [](std::uint32_t width, std::uint32_t height) {
        return MediaType{.subtype = subtype::kH264, .size = {width, height}, .rate = {30}};
    };
    const struct {
        MediaType sent;
        MediaType negotiated;
        bool decoded;
    } cases[] = {
        {h264(640, 480), h264(64, 48), false},
        {h264(64, 48), h264(64, 48), true},
        // Coded in whole macroblocks, 1088 rows.
        {h264(1920, 1080), h264(1920, 1080), true},
    };
    BufferPool pool;
    for (const auto& [sent, negotiated, decoded] : cases) {
        const cv::Mat grey(int(sent.size.height), int(sent.size.width), CV_8UC3, cv::Scalar::all(128));
        simulation::PacketEncoder encoder;
        Nv12Decoder decoder;
        ASSERT_EQ(encoder.open(sent), status::kOk);
        ASSERT_EQ(decoder.open(negotiated, {}), status::kOk);
        bool any = false;
        for (int frame = 0; frame < 3; ++frame)
            any = decoder.decode(encoder.encode(grey, pool)) != nullptr || any;
        EXPECT_EQ(any, decoded) << sent.size.width;
    }
}

} // namespace
} // namespace rerovo_vuz::platform
