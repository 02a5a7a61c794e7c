#include "platform/linux/nv12_decoder.h"

#include "platform/simulated/packet_encoder.h"
#include "support/log_capture.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::platform {
namespace {

TEST(Nv12Decoder, CarriesOnAfterPacketsThatAreNoPictures)
{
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

} // namespace
} // namespace rerovo_vuz::platform
