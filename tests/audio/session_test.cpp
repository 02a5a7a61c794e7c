/*
 * Drives an AudioRecordingSession directly, with no devices and with times passed in as arguments,
 * and checks the JSON documents it sends to its state callback. The fixture publishes "starting"
 * first, so a test begins with one document. A lane is opened by beginLaneRecovery, which returns
 * a token, or 0 when it is not granted; sound, failures and state changes are then handed in with
 * that token. Tokens that are no longer current must have no effect.
 */
#include "audio/audio_session.h"
#include "support/wait.h"

#include <gmock/gmock.h>

#include <thread>

namespace rerovo_vuz::recording {
namespace {

using testing::HasSubstr;

class Session : public testing::Test {
protected:
    Session()
    {
        session.setStateCallback([this](const std::string& document) { documents.push_back(document); });
        session.setState("starting", "", "");
    }

    LaneToken probe(HostTime time, std::uint64_t signature = 1)
    {
        return session.beginLaneRecovery(0, {"mic", "", signature}, time);
    }

    unsigned long long framesTaken(LaneToken token, HostTime time, bool allowAfterStop = true)
    {
        const std::array<float, 48> samples{};
        const auto before = session.mixer().counters()[0].received;
        EXPECT_EQ(session.submitLanePcm(0, token, {time, samples}, time, allowAfterStop), "");
        return session.mixer().counters()[0].received - before;
    }

    // Declared before the session, so it is destroyed after it and the callback never refers to a
    // dead vector.
    std::vector<std::string> documents;
    AudioRecordingSession session{{"take\n\"1\"", "left", "cam", "/a\\é.mp4", "7", "0", {"mic"}}};
};

TEST_F(Session, OnlyMovesForwardsAndKeepsItsFirstError)
{
    session.setState("starting", "", "");
    session.beginLaneRecovery(0, {"another mic"}, 1s);
    // A repeated error sends no document, nor does a repeated state or a step backwards. That
    // leaves four: starting, the lane error, finalizing and failed.
    session.beginLaneRecovery(0, {"another mic"}, 2s);
    session.setState("finalizing", "", "");
    session.setState("recording", "", "");
    session.setState("failed", "disk_full", "video_mux");
    session.setState("stopped", "", "");

    ASSERT_EQ(documents.size(), 4u);
    EXPECT_EQ(documents.back(),
              R"({"schema":1,"session_id":"take\u000a\"1\"","source_id":"left","camera_id":"cam",)"
              R"("recording_generation":")"
                  + std::to_string(session.recordingGeneration())
                  + R"(","stream_generation":"7","device_epoch":"0","event_revision":"4","file_path":"/a\\é.mp4",)"
                    R"("state":"failed","selected_input_ids":["mic"],"inputs":[{"input_id":"mic","state":"ended",)"
                    R"("contributing":false,"error":{"category":"input_unavailable","code":"identity_ambiguous",)"
                    R"("stage":"capture","recoverable":true}}],"error":{"category":"transaction_failed",)"
                    R"("code":"disk_full","stage":"video_mux","recoverable":false}})");
}

TEST_F(Session, AQuietLaneFailsAndComesBackOnlyAfterSteadyProbes)
{
    const LaneToken first = probe(10s);
    session.checkLaneHeartbeat(0, 14'999ms, 5s);
    EXPECT_EQ(framesTaken(first, 14'999ms), 48u);
    // The last sound is 2001 ms old, and the lane fails although that is less than the 5 s passed
    // in. The call returns true only from 250 ms after this failure.
    EXPECT_FALSE(session.checkLaneHeartbeat(0, 17s, 5s));
    EXPECT_THAT(documents.back(), HasSubstr("capture_failed"));
    EXPECT_FALSE(session.checkLaneHeartbeat(0, 17'249ms, 2s));
    EXPECT_TRUE(session.checkLaneHeartbeat(0, 17'250ms, 2s));

    // Gaps of 251 ms are too long for the probes to count together.
    for (const HostTime tooFarApart : {18'000ms, 18'251ms, 18'502ms})
        EXPECT_EQ(probe(tooFarApart), 0u);
    // Probes at 19.4, 19.6, 19.8 and 20.0 s are close enough, but each has a new signature and
    // starts over. Signature 5 is then seen at 20.0, 20.2 and 20.3 s, and the third sighting
    // brings the token.
    for (const int signature : {2, 3, 4, 5})
        EXPECT_EQ(probe(19s + signature * 200ms, signature), 0u);
    EXPECT_EQ(probe(20'200ms, 5), 0u);
    const LaneToken second = probe(20'300ms, 5);
    EXPECT_GT(second, first);

    session.setState("recording", "", "");
    // The old token can neither fail the lane nor mark it as recording, and its sound is dropped
    // without an error.
    session.failLaneIfCurrent(0, first, "device_busy", 21s);
    session.markLaneRecording(0, first);
    EXPECT_EQ(framesTaken(first, 21s), 0u);
    EXPECT_THAT(documents.back(), HasSubstr(R"("state":"recovering","contributing":false,"error":null)"));
}

TEST_F(Session, AfterAStopALaneMayOnlyHandInItsRest)
{
    const LaneToken token = probe(1s);
    session.markStopRequested();
    session.failLaneIfCurrent(0, token, "capture_failed", 1s);

    EXPECT_FALSE(session.isLaneTokenCurrent(0, token));
    EXPECT_EQ(framesTaken(token, 1s, false), 0u);
    EXPECT_EQ(framesTaken(token, 1s), 48u);
    EXPECT_EQ(probe(2s), 0u);
    EXPECT_EQ(documents.size(), 1u);
}

TEST_F(Session, ASlowListenerHoldsNobodyUpAndStillLearnsTheLatestState)
{
    test::Gate gate;
    // Drops the fixture's "starting" document, so that index 0 is "recording" and index n is "code
    // n".
    documents.clear();
    session.setStateCallback([&](const std::string& document) {
        gate.pass();
        documents.push_back(document);
    });
    std::jthread listener([&] { session.setState("recording", "", ""); });
    EXPECT_TRUE(test::eventually([&] { return gate.isHolding(); }));
    for (int change = 1; change <= 130; ++change)
        session.beginLaneRecovery(0, {"mic", "code " + std::to_string(change)}, 1s);
    gate.open();
    // The held call delivers the queued documents on the listener's thread, so the vector may be
    // read only after the join.
    listener.join();

    // One document is held in the callback and 128 wait behind it. When the queue is full its last
    // place is overwritten, so codes 128 and 129 are lost and 130 arrives.
    ASSERT_EQ(documents.size(), 129u);
    EXPECT_THAT(documents[127], HasSubstr("code 127"));
    EXPECT_THAT(documents[128], HasSubstr("code 130"));
}

} // namespace
} // namespace rerovo_vuz::recording
