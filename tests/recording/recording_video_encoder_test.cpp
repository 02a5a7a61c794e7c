#include "recording/recording_video_encoder.h"

#include "platform/simulated/faulty_h264_encoders.h"
#include "support/printers.h"
#include "support/scoped_adapter.h"
#include "support/wait.h"

#include <gmock/gmock.h>

namespace rerovo_vuz {
namespace {

using test::eventually;

constexpr std::uint32_t kForEverMs = 100'000;

class VideoEncoder : public testing::TestWithParam<platform::EncoderKind> {
protected:
    void create(simulation::H264Faults faults = {}, RecordingVideoEncoder::OutputCallback output = {})
    {
        faults.hasHardware = true;
        encoders->setFaults(std::move(faults));
        RecordingEncoderDiagnostics diagnostics;
        ASSERT_EQ(RecordingVideoEncoder::create({{64, 48, 30, 1, 200'000}, !isHardware, 6, 10}, std::move(output),
                                                encoder, diagnostics),
                  status::kOk);
        EXPECT_EQ(diagnostics.hardware, isHardware);
    }

    Status submit(int time) { return encoder->submit({{pixels, pixels.get()}, Ticks(time), Ticks(1)}); }

    const bool isHardware = GetParam() == platform::EncoderKind::Hardware;
    const std::shared_ptr<std::uint8_t[]> pixels = std::make_shared<std::uint8_t[]>(64 * 48 * 3 / 2);
    test::ScopedAdapter<platform::H264Encoders, simulation::FaultyH264Encoders> encoders{
        platform::h264Encoders(), std::make_shared<simulation::FaultyH264Encoders>()};
    test::Gate gate;
    std::unique_ptr<RecordingVideoEncoder> encoder;
};

TEST_P(VideoEncoder, BoundsItsInputsAndDrainsThemInOrder)
{
    create({.changesStream = true, .beforeInput = [&](std::uint64_t) { return gate.pass(), status::kOk; }});
    for (int time = 0; time < 6; ++time)
        EXPECT_EQ(submit(time), status::kOk);
    EXPECT_EQ(submit(6), status::kNotAccepting);
    EXPECT_EQ(encoder->drain(1), status::kWaitTimeout);
    EXPECT_EQ(submit(6), status::kShutdown);

    const std::uint64_t seen = encoder->progressGeneration();
    gate.open();
    EXPECT_EQ(encoder->waitForProgress(seen, kForEverMs), status::kOk);
    ASSERT_EQ(encoder->drain(kForEverMs), status::kOk);

    platform::EncodedSample sample;
    for (int time = 0; time < 6; ++time) {
        ASSERT_EQ(encoder->popOutput(sample), status::kOk);
        EXPECT_EQ(sample.time, Ticks(time));
    }
    EXPECT_EQ(encoder->popOutput(sample), status::kNeedMoreInput);
    EXPECT_EQ(encoder->waitForProgress(encoder->progressGeneration(), 0), status::kWaitTimeout);

    platform::H264Format format;
    ASSERT_EQ(encoder->outputMediaType(format), status::kOk);
    EXPECT_FALSE(format.sequenceHeader.empty());
    EXPECT_EQ(encoder->diagnostics().outputTypeChanges, 1U);
    EXPECT_EQ(encoder->diagnostics().haveOutputEvents, isHardware ? 7U : 0U);

    encoder->shutdown();
    EXPECT_EQ(encoder->waitForProgress(0, kForEverMs), status::kShutdown);
}

TEST_P(VideoEncoder, FailsWhenNobodyTakesItsOutputsUnlessACallbackDoes)
{
    const auto submitMany = [&] {
        for (int time = 0; time < 20 && encoder->diagnostics().hr.succeeded(); ++time)
            EXPECT_TRUE(eventually([&] { return submit(time).succeeded() || encoder->diagnostics().hr.failed(); }));
        return encoder->drain(kForEverMs);
    };

    create();
    EXPECT_EQ(submitMany(), status::kNotAccepting);
    platform::EncodedSample sample;
    for (int queued = 0; queued < 10; ++queued)
        EXPECT_EQ(encoder->popOutput(sample), status::kOk);
    EXPECT_EQ(encoder->popOutput(sample), status::kNotAccepting);
    // Whichever thread sees it first, it is the writer that fell behind.
    EXPECT_STREQ(encoder->failureAt("encoder_wait", status::kNotAccepting).stage, "video_mux_backlog");

    // The same code from the transform itself is the encoder's own failure.
    create({.beforeInput = [](std::uint64_t number) { return number == 1 ? status::kNotAccepting : status::kOk; }});
    EXPECT_EQ(submitMany(), status::kNotAccepting);
    EXPECT_STREQ(encoder->failureAt("encoder_wait", status::kNotAccepting).stage, "encoder_wait");

    int delivered = 0;
    create({}, [&](const platform::EncodedSample&) { ++delivered; });
    EXPECT_EQ(submitMany(), status::kOk);
    EXPECT_EQ(delivered, 20);
}

INSTANTIATE_TEST_SUITE_P(, VideoEncoder,
                         testing::Values(platform::EncoderKind::Hardware, platform::EncoderKind::Software),
                         [](const auto& each) { return each.index == 0 ? "Hardware" : "Software"; });

} // namespace
} // namespace rerovo_vuz
