/*
 * Encodes one packet, then a second of packets stamped from 5 s on, and checks that no single
 * packet releases a burst of frames for the gap.
 */
#include "platform/aac_encoders.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::platform {
namespace {

TEST(AacGap, IsFilledALittleAtATime)
{
    AacFormat format{.sampleRate = 48'000, .channels = 1, .bytesPerSecond = 12'000};
    std::unique_ptr<AacEncoder> encoder;
    ASSERT_TRUE(aacEncoders()->open(format, encoder).succeeded());

    Ticks end{};
    const auto encodePacket = [&](Ticks time) {
        EXPECT_TRUE(encoder->processInput({std::vector<std::int16_t>(480, 1000), time, 10ms}).succeeded());
        int frames = 0;
        for (EncodedSample frame; encoder->processOutput(frame).succeeded(); ++frames)
            end = frame.time + frame.duration;
        // Filling from 10 ms to 5 s in one go would give about 234 frames of 1024 samples.
        EXPECT_LT(frames, 16);
    };

    encodePacket(0ms);
    for (Ticks time = 5s; time < 6s; time += 10ms)
        encodePacket(time);
    EXPECT_GT(end, 5900ms) << "it has caught up";
    EXPECT_LE(end, 6s);
}

} // namespace
} // namespace rerovo_vuz::platform
