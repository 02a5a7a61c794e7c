/*
 * Tests how captured sound is converted to float, given a place in time and summed into 10 ms
 * stereo blocks, and how contribution tokens are looked up for a stretch of time. The Mixer
 * fixture has two inputs: place() hands in a block by its start time, and mix() asks for the next
 * block as of a given moment. A successful mix moves the mixer on by one block, so the order of
 * place(), start() and mix() decides what is late or missing. The tests of the helpers need no
 * fixture.
 */
#include "audio/audio_mixer.h"
#include "audio/contribution_timeline.h"
#include "audio/lane_timeline.h"
#include "audio/sample_conversion.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::recording {
namespace {

using enum RecordingAudioMixer::MixStatus;
using testing::ElementsAre;
using testing::FloatNear;

// Far enough from zero that sound can be placed three seconds before the start and still have a
// positive time.
constexpr HostTime kStart = 100s;
// The gain on each of the two inputs. left() and right() divide by it, so expected values read as
// plain sums of the samples placed.
constexpr float kHalfGain = 0.35397f;

class Mixer : public testing::Test {
protected:
    /// 10 ms of one frame, over and over.
    std::string place(std::size_t input, HostTime sinceStart, std::vector<float> frame, AudioTimingInfo timing = {})
    {
        std::vector<float> samples;
        for (int count = 0; count < 480; ++count)
            samples.insert(samples.end(), frame.begin(), frame.end());
        return mixer.placeLanePcm(
            input, {kStart + sinceStart, samples, kMixRate, static_cast<std::uint32_t>(frame.size()), timing});
    }

    RecordingAudioMixer::MixStatus mix(HostTime sinceStart)
    {
        return mixer.mixFrames(out, kStart + sinceStart, false).status;
    }
    float left(std::size_t frame) const { return out[2 * frame] / kHalfGain; }
    float right(std::size_t frame) const { return out[2 * frame + 1] / kHalfGain; }

    RecordingAudioMixer mixer{2};
    std::array<float, 960> out{};
};

TEST_F(Mixer, SumsItsInputsWhereTheirTimesPutThem)
{
    EXPECT_EQ(place(0, -5ms, {0.5f}), "");
    // The first half overlaps what is there.
    EXPECT_EQ(place(0, 0ms, {0.125f}), "");
    // At 48 frames a millisecond this begins at frame 96. Input 0 covers frames -240 to 479 by
    // then.
    EXPECT_EQ(place(1, 2ms, {1, -1}), "");
    EXPECT_EQ(mix(10ms), Refused);

    mixer.start(kStart);
    ASSERT_EQ(mix(10ms), Mixed);
    const auto near = [](float value) { return FloatNear(value, 1e-4f); };
    // Frame 95 has only the 0.5 of input 0, which being mono goes to both sides. From 96 the other
    // input adds 1 on the left and -1 on the right. At 240 the earlier block runs out and 0.125
    // takes over.
    EXPECT_THAT((std::array{left(95), left(96), left(239), left(240), left(479)}),
                ElementsAre(near(0.5f), near(1.5f), near(1.5f), near(1.125f), near(1.125f)));
    EXPECT_THAT((std::array{right(95), right(96)}), ElementsAre(near(0.5f), near(-0.5f)));
    // 240 frames from before the start and 480 after it; the overlapping 240 are not counted
    // twice.
    EXPECT_EQ(mixer.counters()[0].received, 720u);
    EXPECT_EQ(mixer.counters()[1].silence, 96u);
}

TEST_F(Mixer, WaitsForASlowInputOnlySoLongAndNotAtAllForAFailedOne)
{
    mixer.start(kStart);
    place(0, 0ms, {1});
    place(0, 10ms, {1});
    // The block ends at 10 ms, and a missing input is waited for during another 200 ms.
    EXPECT_EQ(mix(209ms), NotReady);
    EXPECT_EQ(mix(210ms), Mixed);

    // Block 0 is already mixed, so all 480 frames come too late. The next block waits for input 1
    // again, until its lane is cleared.
    place(1, 0ms, {1});
    EXPECT_EQ(mixer.counters()[1].late, 480u);
    EXPECT_EQ(mix(210ms), NotReady);
    mixer.clearLane(1);
    ASSERT_EQ(mix(210ms), Mixed);
    EXPECT_NEAR(left(0), 1, 1e-4) << "the gain must not make up for a lost input";
}

TEST_F(Mixer, ALateVideoCostsOnlyOldSoundButAStalledMixFailsTheInput)
{
    for (auto time = -3000ms; time < 0ms; time += 10ms) {
        ASSERT_EQ(place(0, time, {1}), "");
        ASSERT_EQ(place(1, time, {1}), "");
    }
    mixer.start(kStart - 20ms);
    // With the 20 ms from before zero, 124 blocks make 1260 ms of unmixed sound. One more would
    // make 1270 ms and is refused, but what was accepted earlier can still be mixed.
    for (int block = 0; block < 124; ++block)
        ASSERT_EQ(place(0, block * 10ms, {1}), "");
    EXPECT_EQ(place(0, 1240ms, {1}), "capture_failed");

    ASSERT_EQ(mix(0ms), Mixed);
    EXPECT_NEAR(left(0), 2, 1e-4);
}

TEST_F(Mixer, AClockJumpStartsTheInputAfreshAndBadSoundIsRefused)
{
    mixer.start(kStart);
    // Without this the mix at 10 ms would still be waiting for the second input.
    mixer.clearLane(1);
    place(0, 5s, {1});
    place(0, 0ms, {0.5f}, {.timestampReset = true});
    ASSERT_EQ(mix(10ms), Mixed);
    EXPECT_NEAR(left(0), 0.5, 1e-4);

    EXPECT_EQ(place(0, 10ms, {NAN}), "capture_failed");
    EXPECT_EQ(place(0, 10ms, {0, 0, 0}), "unsupported_format");
    EXPECT_THROW(RecordingAudioMixer(5), std::invalid_argument);
}

TEST(LaneTimeline, SmoothsJitterFollowsGapsAndDistrustsAWildClock)
{
    // Every chunk lasts 10 ms. The second is 69 ms later than expected and is smoothed to follow
    // directly at 13,010; the third is 100 ms past the end of that one and counts as a real gap.
    // Host times of 50,000 and 20,000 are too far off, so arrival time is used and a reset
    // reported. After the first reset the host time 13,130 is taken as it is.
    const struct {
        HostTime host;
        HostTime arrival;
        LaneTimeline::Placement expected;
    } chunks[] = {
        {10'000ms, 13'000ms, {13'000ms}}, {10'079ms, 13'079ms, {.time = 13'010ms, .contiguous = true}},
        {10'120ms, 13'120ms, {13'120ms}}, {50'000ms, 13'130ms, {.time = 13'130ms, .reset = true}},
        {13'130ms, 13'140ms, {13'130ms}}, {20'000ms, 20'010ms, {.time = 20'010ms, .reset = true}},
    };
    LaneTimeline timeline;
    EXPECT_EQ(timeline.place(0ms, 1s, 10ms), std::nullopt);
    for (const auto& [host, arrival, expected] : chunks)
        EXPECT_EQ(timeline.place(host, arrival, 10ms), expected) << "at " << host.count();
}

TEST(SampleConversion, ScalesEachDepthAndKeepsTheFirstTwoChannels)
{
    using platform::PcmFormat;
    std::array<float, 4> out{};
    const auto convert = [&](const auto& samples, PcmFormat format) {
        return convertToFloat(std::as_bytes(std::span(samples)).data(), format, 2, out);
    };
    const auto expected = ElementsAre(-1, 0.5, 0, -0.25);

    EXPECT_TRUE(convert(std::array<std::uint8_t, 4>{0, 192, 128, 96}, PcmFormat::integer(8000, 2, 8)));
    EXPECT_THAT(out, expected);
    // Three channels in, two out: the 7s are the third channel and must not show up.
    EXPECT_TRUE(convert(std::array<std::int16_t, 6>{-32768, 16384, 7, 0, -8192, 7}, PcmFormat::integer(8000, 3)));
    EXPECT_THAT(out, expected);
    EXPECT_TRUE(convert(std::array{INT32_MIN, 1 << 30, 0, -(1 << 29)}, PcmFormat::integer(8000, 2, 32)));
    EXPECT_THAT(out, expected);
    EXPECT_FALSE(convert(std::array{0.0f, 0.0f, INFINITY, 0.0f}, PcmFormat::floating(8000, 2)));

    // Values beyond full scale are clamped, NaN becomes silence, and -1.5 steps round to -2 where
    // truncation would give -1.
    EXPECT_THAT((std::array{toPcm16(1), toPcm16(-7), toPcm16(NAN), toPcm16(-1.5f / 32768)}),
                ElementsAre(32767, -32768, 0, -2));
}

TEST(ContributionTimeline, NamesTheLatestActivationHeardInAStretch)
{
    using Tokens = AudioContributionTokens;
    ContributionTimeline timeline;
    for (int block = 0; block < 1000; ++block)
        ASSERT_TRUE(timeline.append(block * 10ms, (block + 1) * 10ms, {1, 2}));
    ASSERT_TRUE(timeline.append(10'000ms, 10'010ms, {}));
    ASSERT_TRUE(timeline.append(10'010ms, 10'020ms, {3}));
    // Starts 1 ms before the end of the last stretch, and overlaps are refused.
    EXPECT_FALSE(timeline.append(10'019ms, 10'030ms, {3}));

    EXPECT_EQ(timeline.take(-20ms, 0ms), Tokens());
    // The stretch touches all three kinds of block. The first token is the later 3, while the
    // second keeps the 2 heard before 10,000 ms.
    EXPECT_EQ(timeline.take(9'995ms, 10'015ms), (Tokens{3, 2}));
    EXPECT_EQ(timeline.take(10'015ms, 10'035ms), Tokens{3});
}

} // namespace
} // namespace rerovo_vuz::recording
