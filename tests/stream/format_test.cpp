/*
 * Checks how a stream reports its capture format and how it answers requests for another one. A
 * request carries an id chosen by the caller and is answered later by a signal with a JSON
 * document, so the tests count these signals and read the last one. The outcome depends on the
 * frames that the camera really delivers, and also on whether the stream was started with
 * requestStart() or in the plain way.
 */
#include "stream/stream_fixture.h"

#include <QJsonArray>

namespace rerovo_vuz::test {
namespace {

using enum SourceFormatMatchPolicy;
using testing::ElementsAre;

class Format : public StreamFixture {
protected:
    // The result tells only whether the request was accepted; its outcome arrives through the
    // signal.
    bool request(const char* id, int width, int height, SourceFormatMatchPolicy policy = Exact) const
    {
        return stream->requestSourceFormat(id, width, height, 30, VideoSourceCodec::Automatic, policy);
    }

    QString resultOf(const char* id, int width, int height, SourceFormatMatchPolicy policy = Exact)
    {
        // Counted before the request, since the answer may arrive before request() returns.
        const std::size_t before = results.count();
        EXPECT_TRUE(request(id, width, height, policy));
        EXPECT_TRUE(results.waitForCount(before + 1));
        // Gives a second answer time to show up, so that the count below proves there was just
        // one.
        settle();
        EXPECT_EQ(results.count(), before + 1);
        return std::get<1>(results.last());
    }

    /// Each as "id status error".
    QStringList outcomes() const
    {
        QStringList texts;
        // A result without an error code leaves a trailing space, which trimmed() removes: "b
        // confirmed".
        for (const auto& [id, json] : results.all())
            texts << QStringList{id, member(json, "status"), member(json, "error_code")}.join(' ').trimmed();
        return texts;
    }

    SignalLog<VideoStream, const QString&, const QString&> results{stream.get(), &VideoStream::formatRequestFinished};
};

TEST_F(Format, TheFirstFrameVerifiesTheFormatAndListsTheOthers)
{
    SignalLog states(stream.get(), &VideoStream::captureFormatStateChanged);
    EXPECT_THAT(stream->resolutionCapabilitiesStateJson(), HasMembers({{"status", "waiting_for_first_frame"}}));
    stream->setResolution(640, 480, 30);
    startAndVerify();

    const QString state = std::get<0>(states.last());
    EXPECT_THAT(state, HasMembers({{"mode", "exclusive_configured"}, {"format_control", "self"}, {"generation", 1}}));
    EXPECT_THAT(member(state, "requested"), HasMembers({{"width", 640}}));
    // The camera has no 640x480 mode, so the requested and the effective size differ, and only the
    // effective one is verified by a frame.
    EXPECT_THAT(member(state, "effective"), HasMembers({{"width", 320}, {"nominal_fps", 30}, {"verified", true}}));
    EXPECT_THAT(stream->resolutionCapabilitiesStateJson(),
                HasMembers({{"status", "ready"},
                            {"native_generation", "1"},
                            {"resolutions", QJsonArray{"320x240@30", "160x120@30"}}}));

    stream->setResolution(160, 120, 30);
    // Here the change shows as a stop. After requestStart(), as in the next test, formats change
    // without one.
    EXPECT_EQ(stops.count(), 1u);
    EXPECT_EQ(nextFrame().width(), 160);
    stream->stopStream();
    EXPECT_THAT(stream->captureFormatStateJson(), HasMembers({{"mode", "stopped"}, {"format_control", "unknown"}}));
}

TEST_F(Format, ARequestIsJudgedByWhatTheCameraDelivers)
{
    stream->requestStart();
    const QString first = resultOf("a", 160, 120);
    EXPECT_THAT(first, HasMembers({{"status", "confirmed"}, {"error_code", ""}, {"current_resolution", "160x120@30"}}));

    // The format is already in use: the generation stays, so capture was not restarted, but the
    // higher revision shows that a newer observation confirmed it.
    const QString repeated = resultOf("b", 160, 120);
    EXPECT_THAT(repeated,
                HasMembers({{"status", "confirmed"}, {"native_generation", member(first, "native_generation")}}));
    EXPECT_GT(member(repeated, "observation_revision").toInt(), member(first, "observation_revision").toInt());
    EXPECT_THAT(resultOf("b", 160, 120), HasMembers({{"status", "confirmed"}})) << "a reused id";
    stream->setCameraId(camera->id());
    EXPECT_THAT(resultOf("c", 160, 120), HasMembers({{"status", "confirmed"}})) << "after the document was reset";

    // The three policies part ways on a size that the camera lacks. Preferred fails because
    // another size is delivered, StartupFallback accepts that size, and Exact fails because the
    // mode is unsupported.
    EXPECT_THAT(resultOf("d", 640, 480, Preferred), HasMembers({{"error_code", "actual_format_mismatch"}}));
    EXPECT_THAT(resultOf("e", 640, 480, StartupFallback), HasMembers({{"status", "confirmed"}}));
    EXPECT_THAT(resultOf("f", 640, 480, Exact), HasMembers({{"error_code", "video_info_mode_unsupported"}}));
    EXPECT_EQ(stops.count(), 0u);
}

TEST_F(Format, ARequestFailsWhenTheRestartDoesOrTheFormatCannotBeRead)
{
    startAndVerify();
    EXPECT_THAT(resultOf("a", 640, 480), HasMembers({{"status", "failed"}, {"error_code", "format_restart_failed"}}));

    camera->faults().fail(simulation::CaptureOperation::ReadCurrentType, {.after = 2});
    // Asked ahead of the start and answered only after it, when the format is to be read.
    request("b", 320, 240);
    ASSERT_TRUE(stream->startStream());
    ASSERT_TRUE(results.waitForCount(2));
    EXPECT_EQ(outcomes().last(), "b failed actual_format_unavailable");
    EXPECT_THAT(resultOf("c", 320, 240), HasMembers({{"error_code", "actual_format_unavailable"}}));
}

TEST_F(Format, EveryRequestEndsExactlyOnce)
{
    // A refused request gets no signal either, which is why neither appears in the list at the
    // end.
    EXPECT_FALSE(request("", 160, 120) || request("zero", 0, 120));
    startAndVerify();

    // Without frames, "a" can be neither confirmed nor rejected, so it is still open when "b"
    // replaces it.
    camera->setSilent(true);
    request("a", 160, 120);
    settle();
    request("b", 160, 120);
    settle();
    camera->setSilent(false);
    ASSERT_TRUE(results.waitForCount(2));

    // With the stream stopped, the next three requests stay open until a stop, a change of camera
    // and the destruction of the stream end them in turn.
    stream->stopStream();
    request("c", 320, 240);
    stream->stopStream();
    request("d", 320, 240);
    stream->setCameraId("another");
    request("e", 320, 240);
    // The last cancellation is sent during destruction; the log keeps it readable afterwards.
    stream.reset();

    EXPECT_THAT(outcomes(), ElementsAre("a superseded new_format_request", "b confirmed", "c cancelled source_stopped",
                                        "d cancelled camera_changed", "e cancelled stream_destroyed"));
    EXPECT_THAT(std::get<1>(results.last()), HasMembers({{"native_generation", "0"}, {"observation_revision", "0"}}));
}

TEST_F(Format, ASupersededRequestDoesNotApplyUnderAReusedId)
{
    camera->holdStart(true);
    stream->requestStart();
    ASSERT_TRUE(eventually([&] { return camera->isHoldingStart(); }));
    // Both requests wait behind the held start. The camera has no 640x480, so the stream must tell
    // them apart by more than the id to end up confirming the second.
    request("same", 640, 480);
    request("same", 160, 120);
    camera->holdStart(false);

    ASSERT_TRUE(results.waitForCount(2));
    EXPECT_THAT(outcomes(), ElementsAre("same superseded new_format_request", "same confirmed"));
}

} // namespace
} // namespace rerovo_vuz::test
