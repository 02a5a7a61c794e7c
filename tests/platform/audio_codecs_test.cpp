/*
 * Checks resamplers and AAC encoders by the sound and the times they give back. Both fixtures feed
 * 10 ms packets and gather the output in a member. A codec holds part of its input back until it
 * is drained, so lengths and end times can be judged only after that.
 */
#include "platform/aac_encoders.h"
#include "platform/port_test.h"
#include "platform/resamplers.h"
#include "platform/threads.h"
#include "support/tones.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::platform {
namespace {

class ResamplerTest : public testing::Test {
protected:
    /// One second, with a tone on the left and silence on the right.
    void resampleFrom(std::uint32_t rate)
    {
        std::vector<float> input;
        // Samples are interleaved, left then right.
        for (const float sample : test::tone(1000, 0.5, rate, rate))
            input.insert(input.end(), {sample, 0});

        std::unique_ptr<Resampler> resampler;
        ASSERT_TRUE(resamplers()->create(rate, 48'000, 2, resampler).succeeded());
        output.clear();
        // One hundredth of a second. At 44100 Hz that is 88200 / 100 = 882 values, an even number,
        // so no packet splits a left and right pair.
        const std::size_t packet = input.size() / 100;
        for (std::size_t at = 0; at < input.size(); at += packet)
            ASSERT_TRUE(resampler->process(std::span(input).subspan(at, packet), output).succeeded());
        ASSERT_TRUE(resampler->drain(output).succeeded());
    }

    static constexpr std::uint32_t kRates[] = {16'000, 44'100, 96'000};
    ThreadApartment apartment{Apartment::MultiThreaded};
    std::vector<float> output;
};

TEST_F(ResamplerTest, KeepsPitchLevelAndChannels)
{
    for (const std::uint32_t rate : kRates) {
        SCOPED_TRACE(rate);
        resampleFrom(rate);
        // A full second is 96000 values; this makes sure the levels below are measured on nearly
        // all of it.
        EXPECT_GT(output.size(), 95'000U);
        EXPECT_NEAR(test::levelOf(1000, test::channelOf(output, 0)), 0.5, 0.01);
        // The silent side would show any leak from the left or a swap of channels.
        EXPECT_NEAR(test::levelOf(1000, test::channelOf(output, 1)), 0, 0.001);
    }
}

TEST_F(ResamplerTest, GivesBackItsTailWhenDrained)
{
    for (const std::uint32_t rate : kRates) {
        resampleFrom(rate);
        // 48000 pairs make 96000 values. The slack of 8 is four pairs, too little to hide a lost
        // tail.
        EXPECT_NEAR(static_cast<double>(output.size()), 96'000, 8) << rate;
    }
}

class AacEncoderTest : public test::MediaTest {
protected:
    // Opening also fills in format.audioSpecificConfig, which a test reads later.
    void SetUp() override { ASSERT_TRUE(aacEncoders()->open(format, encoder).succeeded()); }

    /// Of 10 ms.
    void encodePacket(Ticks time)
    {
        // 480 samples at 48 kHz last 10 ms.
        ASSERT_TRUE(encoder->processInput({std::vector<std::int16_t>(480, 1000), time, 10ms}).succeeded());
        collect();
    }

    // Takes every frame that is ready. Asking for more input is the normal end of the loop;
    // another failure fails the test.
    void collect()
    {
        Status result;
        for (EncodedSample frame; (result = encoder->processOutput(frame)).succeeded();)
            frames.push_back(frame);
        EXPECT_EQ(result.code(), status::kNeedMoreInput.code());
    }

    /// Where the track ends, having checked that it has neither gaps nor overlaps.
    double drainToMilliseconds()
    {
        EXPECT_TRUE(encoder->beginDrain().succeeded());
        collect();
        // The first frame is compared with its own start, each later one with the end of the one
        // before. One tick of slack takes up rounding.
        Ticks end = frames.at(0).time;
        for (const EncodedSample& frame : frames) {
            EXPECT_LE(std::chrono::abs(frame.time - end), Ticks(1));
            end = frame.time + frame.duration;
        }
        return std::chrono::duration<double, std::milli>(end).count();
    }

    AacFormat format{.sampleRate = 48'000, .channels = 1, .bytesPerSecond = 12'000};
    std::unique_ptr<AacEncoder> encoder;
    std::vector<EncodedSample> frames;
};

TEST_F(AacEncoderTest, KeepsTheOffsetAndTheLastPartFrameButNotTheJitter)
{
    // Odd packets are stamped 15 ms late, giving 300, 325, 320, 345 and so on. The 50 packets hold
    // 500 ms of sound, so the track must end at 300 + 500 = 800 ms whatever the jitter.
    for (int packet = 0; packet < 50; ++packet)
        encodePacket(300ms + packet * 10ms + packet % 2 * 15ms);

    EXPECT_NEAR(drainToMilliseconds(), 800, 0.1);
    // The encoder's lead-in may put the first frame a little before 300 ms.
    EXPECT_GT(frames.front().time, 250ms);
    EXPECT_LE(frames.front().time, 300ms);
    // Low complexity, 48 kHz, one channel.
    ASSERT_GE(format.audioSpecificConfig.size(), 2u);
    // In bits 00010 0011 0001 000: object type 2, rate index 3, one channel.
    EXPECT_EQ(format.audioSpecificConfig[0] << 8 | format.audioSpecificConfig[1], 0x1188);
}

// The runs cover 0 to 200, 500 to 700 and 600 to 800 ms, which leaves a hole of 300 ms and an
// overlap of 100 ms. The track must still be seamless and end at 800 ms.
TEST_F(AacEncoderTest, StaysInStepWhenSoundIsLostOrComesTwice)
{
    for (const Ticks start : {0ms, 500ms, 600ms}) {
        for (int packet = 0; packet < 20; ++packet)
            encodePacket(start + packet * 10ms);
    }
    EXPECT_NEAR(drainToMilliseconds(), 800, 0.1);
}

} // namespace
} // namespace rerovo_vuz::platform
