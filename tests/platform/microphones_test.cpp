/*
 * Captures a known tone through both ways to a microphone: the listed endpoints with their packet
 * client, and the default microphone's reader. Both tests gather samples in the fixture until the
 * end of what they have is the tone, so sound lost earlier does no harm. The endpoint test also
 * checks that a stop request ends a wait.
 */
#include "platform/audio_endpoints.h"
#include "platform/default_microphone.h"
#include "platform/port_test.h"
#include "support/tones.h"
#include "tone_microphone.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

/// The machine has one microphone, which hears 441 Hz at half of full scale.
class MicrophonesTest : public test::MediaTest {
protected:
    /// Takes the first channel of what comes next. Returns when there is nothing more.
    void takePackets(AudioClient& client, const PcmFormat& format)
    {
        // Drains the client. An empty `packet` with a good status means that nothing is waiting,
        // and each packet is given back before the next is asked for.
        for (std::optional<AudioPacket> packet;;) {
            ASSERT_EQ(client.nextPacket(packet), status::kOk);
            if (!packet)
                return;
            // A frame has one value per channel, so the span covers `frames * channels` floats.
            // They are copied before the release, after which the data is the client's again.
            const std::span frames(static_cast<const float*>(packet->data), packet->frames * format.channels);
            std::ranges::copy(test::channelOf(frames, 0, format.channels), std::back_inserter(samples));
            ASSERT_EQ(client.releasePacket(packet->frames), status::kOk);
        }
    }

    /// Looks at the last tenth of a second, because a busy machine may lose sound. Without the tone the test times out.
    bool hasHeardTheTone(std::uint32_t rate) const
    {
        // The length is checked first because `last` needs that many samples: 4,800 at 48,000 Hz.
        // The level must lie between 0.48 and 0.52.
        return samples.size() >= rate / 10
            && std::abs(test::levelOf(441, std::span(samples).last(rate / 10), rate) - 0.5) < 0.02;
    }

    test::ToneMicrophone microphone;
    std::vector<float> samples;
};

TEST_F(MicrophonesTest, AListedEndpointIsFoundAgainAndCaptured)
{
    AudioEndpoints::List endpoints;
    ASSERT_EQ(audioEndpoints()->list(endpoints), status::kOk);
    const auto listed = std::ranges::find_if(endpoints, [](const auto& endpoint) { return endpoint->info().active; });
    ASSERT_NE(listed, endpoints.end());
    const AudioEndpointInfo& info = (*listed)->info();
    EXPECT_NE(info.displayName, "");

    std::stop_source stop;
    std::unique_ptr<AudioEndpoint> endpoint;
    // The token given to `find` goes with the endpoint found; the stop at the end of this test
    // works through it.
    EXPECT_TRUE(audioEndpoints()->find("absent", stop.get_token(), endpoint).failed());
    ASSERT_EQ(audioEndpoints()->find(info.id, stop.get_token(), endpoint), status::kOk);
    EXPECT_EQ(endpoint->info().id, info.id);

    std::unique_ptr<AudioClient> client;
    PcmFormat format;
    std::uint32_t bufferFrames = 0;
    ASSERT_EQ(endpoint->activate(client), status::kOk);
    ASSERT_EQ(client->mixFormat(format), status::kOk);
    // `takePackets` reads the data as floats, so another mix format must end the test here.
    ASSERT_EQ(format, PcmFormat::floating(format.sampleRate, format.channels));
    ASSERT_EQ(client->initialize(bufferFrames), status::kOk);
    // Room for at least one second of sound.
    EXPECT_GE(bufferFrames, format.sampleRate);
    ASSERT_EQ(client->start(), status::kOk);
    while (!hasHeardTheTone(format.sampleRate)) {
        ASSERT_EQ(client->waitForPacket(100ms), status::kOk);
        // A failed ASSERT leaves only the helper that it stands in. This wrapper ends the test as
        // well, instead of looping on.
        ASSERT_NO_FATAL_FAILURE(takePackets(*client, format));
    }

    // A client that was never started has no packet to wake it.
    ASSERT_EQ(endpoint->activate(client), status::kOk);
    ASSERT_EQ(client->initialize(bufferFrames), status::kOk);
    // The request may come before or during the wait, and either way the wait must return long
    // before its ten minutes, with success. The thread is joined before `stop` goes, being
    // declared later.
    const std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_EQ(client->waitForPacket(10min), status::kOk);
}

TEST_F(MicrophonesTest, TheDefaultOneIsConvertedAndTimedOnTheSteadyClock)
{
    std::unique_ptr<MicrophoneReader> reader;
    PcmFormat format;
    ASSERT_EQ(defaultMicrophone()->open(reader), status::kOk);
    ASSERT_EQ(reader->setFormat(PcmFormat::integer(48'000, 1)), status::kOk);
    ASSERT_EQ(reader->currentFormat(format), status::kOk);
    EXPECT_EQ(format, PcmFormat::integer(48'000, 1));

    while (!hasHeardTheTone(format.sampleRate)) {
        const MicrophoneRead read = reader->read();
        ASSERT_EQ(read.status, status::kOk);
        // A read can succeed without a sample, so this is no reason to stop.
        if (!read.sample)
            continue;
        EXPECT_LT(std::chrono::abs(read.sample->time - steadyTicks()), 1min);
        // Brings 16-bit values to the range of the float samples: 16,384 becomes 0.5. With one
        // channel there is nothing to pick apart.
        for (const std::int16_t value : read.sample->values)
            samples.push_back(static_cast<float>(value) / 32768);
    }
    EXPECT_EQ(reader->cancel(), status::kOk);
}

} // namespace
} // namespace rerovo_vuz::platform
