/*
 * Runs listing, capture and the default microphone against a PulseAudio server that the fixture
 * starts anew for each test. Tests that capture add a tone source, gather its sound in samples and
 * measure the tone's level there. Others kill or freeze the server, or remove the source, to see
 * how calls and waits end. The stop token handed to find also reaches the client's later waits, so
 * a single request ends both.
 */
#include "platform/audio_endpoints.h"
#include "platform/default_microphone.h"
#include "platform/linux/sound_server.h"
#include "support/tones.h"

namespace rerovo_vuz::platform {
namespace {

class Pulse : public testing::Test {
protected:
    // An output, so that there is always a monitor to be mistaken for a microphone, or to be moved to.
    Pulse() { server.pactl("load-module module-null-sink sink_name=speakers"); }

    // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // lest they go on with a null client.
    void startCapture()
    {
        std::uint32_t bufferFrames = 0;
        ASSERT_TRUE(audioEndpoints()->find("tone", stop.get_token(), endpoint).succeeded());
        ASSERT_TRUE(endpoint->activate(client).succeeded());
        ASSERT_TRUE(client->initialize(bufferFrames).succeeded());
        ASSERT_TRUE(client->start().succeeded());
    }

    /// Until there are that many, or the capture fails.
    Status capture(std::size_t frames)
    {
        Status result;
        // The count is a total over all calls, as samples is never emptied; a wait that brings no
        // packet just goes round again.
        for (std::optional<AudioPacket> packet; result.succeeded() && samples.size() < frames;) {
            result = client->waitForPacket(100ms);
            if (result.succeeded() && (result = client->nextPacket(packet)).succeeded() && packet) {
                // Positions count frames from the start of the capture, so a lost or repeated
                // packet shows up here.
                EXPECT_EQ(packet->position, samples.size());
                const auto* data = static_cast<const float*>(packet->data);
                // One float per frame, since the tone source is mono; the data is copied before
                // the packet is released.
                samples.insert(samples.end(), data, data + packet->frames);
                result = client->releasePacket(packet->frames);
            }
        }
        return result;
    }

    // Declared first and so destroyed last: the reader and client go while the server's process is
    // still there.
    test::SoundServer server;
    std::stop_source stop;
    std::unique_ptr<AudioEndpoint> endpoint;
    std::unique_ptr<AudioClient> client;
    std::unique_ptr<MicrophoneReader> reader;
    std::vector<float> samples;
};

TEST_F(Pulse, AMonitorIsNoMicrophoneAndNeitherIsAMissingServer)
{
    AudioEndpoints::List endpoints;
    EXPECT_TRUE(audioEndpoints()->list(endpoints).succeeded());
    EXPECT_EQ(audioEndpoints()->find("speakers.monitor", {}, endpoint), status::kElementNotFound);
    EXPECT_EQ(defaultMicrophone()->open(reader), status::kElementNotFound);

    server.quit();
    EXPECT_EQ(audioEndpoints()->list(endpoints), status::kElementNotFound);
    EXPECT_EQ(defaultMicrophone()->open(reader), status::kElementNotFound);
    EXPECT_TRUE(endpoints.empty());
}

TEST_F(Pulse, CapturesASourceUntilItIsRemoved)
{
    server.addTone("tone", 441);
    ASSERT_NO_FATAL_FAILURE(startCapture());
    PcmFormat format;
    EXPECT_TRUE(client->mixFormat(format).succeeded());
    EXPECT_EQ(format, PcmFormat::floating(44'100, 1));
    EXPECT_TRUE(endpoint->info().active);

    ASSERT_TRUE(capture(4410).succeeded());
    // A period is 44100 / 441 = 100 samples, so 4400 of them hold 44 whole periods.
    EXPECT_NEAR(test::levelOf(441, std::span(samples).first(4400), 44'100), 0.5, 0.01);

    server.removeTones();
    // Twenty seconds of sound is far more than can still arrive, so the loop ends by the failure
    // and not by the count.
    EXPECT_EQ(capture(std::size_t{20} * 44'100), status::kAudioDeviceInvalidated);
}

TEST_F(Pulse, AStopEndsEveryWaitForAServerThatHangs)
{
    server.addTone("tone", 441);
    ASSERT_NO_FATAL_FAILURE(startCapture());
    server.hang();
    std::optional<AudioPacket> packet;
    EXPECT_TRUE(client->nextPacket(packet).succeeded());

    const std::jthread stopper([&] { stop.request_stop(); });
    // The wait takes no token of its own; the one given to find ends it early, and that counts as
    // success.
    EXPECT_TRUE(client->waitForPacket(10min).succeeded());
    EXPECT_EQ(audioEndpoints()->find("tone", stop.get_token(), endpoint), status::kAborted);
}

TEST_F(Pulse, TheDefaultMicrophoneIsConvertedAndTimedOnTheSteadyClock)
{
    server.addTone("tone", 441);
    server.pactl("set-default-source tone");
    ASSERT_TRUE(defaultMicrophone()->open(reader).succeeded());
    EXPECT_TRUE(reader->setFormat(PcmFormat::integer(48'000, 2)).failed());
    ASSERT_TRUE(reader->setFormat(PcmFormat::integer(48'000, 1)).succeeded());

    while (samples.size() < 9600) {
        const MicrophoneRead read = reader->read();
        ASSERT_TRUE(read.status.succeeded());
        if (!read.sample)
            continue;
        // The sample has to end by now and to have begun within the last minute, which a time from
        // another clock would hardly meet.
        EXPECT_LE(read.sample->time + read.sample->duration, steadyTicks());
        EXPECT_GT(read.sample->time, steadyTicks() - 1min);
        for (const std::int16_t value : read.sample->values)
            samples.push_back(static_cast<float>(value) / 32768);
    }
    EXPECT_NEAR(test::levelOf(441, std::span(samples).first(9600)), 0.5, 0.02);

    server.hang();
    const std::jthread canceller([&] { EXPECT_TRUE(reader->cancel().succeeded()); });
    // Only the cancelling ends this loop, as the server no longer answers.
    while (reader->read().status.succeeded()) {}
}

} // namespace
} // namespace rerovo_vuz::platform
