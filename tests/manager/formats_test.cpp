/*
 * Checks that a requested camera format ends in exactly one reported outcome, and when the load
 * policy changes formats by itself. A request gets a result under its own id, while the change it
 * causes is numbered per source and reported separately as a revision. The work runs on other
 * threads, so the tests wait for signal counts or call settle() before they compare. The policy
 * makes revisions too, but no request results.
 */
#include "manager/manager_fixture.h"

namespace rerovo_vuz::test {
namespace {

using namespace testing;

class Formats : public ManagerTest {
protected:
    // True only means that the request was taken on; whether the format was reached comes later
    // through the two signals.
    bool request(const QString& sourceId, const QString& requestId, int width = 160, int height = 120)
    {
        return manager->requestSourceFormat(sourceId, requestId, width, height, 30, VideoSourceCodec::Automatic,
                                            SourceFormatMatchPolicy::Exact);
    }

    static auto ends(const char* status, const char* errorCode)
    {
        return AllOf(HasMember("status", status), HasMember("error_code", errorCode));
    }

    // Both logs listen from the start of each test, so outcomes that arrive before the test looks
    // for them are kept.
    SignalLog<Manager, const QString&, const QString&, const QString&> results{manager.get(),
                                                                               &Manager::sourceFormatRequestFinished};
    SignalLog<Manager, const QString&, quint64, bool, const QString&> revisions{manager.get(),
                                                                                &Manager::sourceFormatChangeFinished};
};

TEST_F(Formats, AreConfirmedByTheirFirstFrameOrFail)
{
    const SignalLog observations(manager.get(), &Manager::sourceFormatObservationChanged);
    add("a");
    // Read after the source is added, since the id belongs to that binding; the result and the
    // observation must both carry it.
    const auto isBound = HasMember("source_binding_id", manager->sourceFormatBindingId("a"));
    ASSERT_TRUE(start("a") && request("a", "r1") && revisions.waitForCount(1));
    EXPECT_THAT(results.all(),
                ElementsAre(FieldsAre(
                    "a", "r1", AllOf(HasMember("status", "confirmed"), HasMember("schema_version", 2), isBound))));
    EXPECT_THAT(revisions.all(), ElementsAre(FieldsAre("a", 1, true, "")));
    // The stream confirms on a thread of its own, possibly before the worker has reported.
    settle();
    EXPECT_THAT(operations.all(), Contains(FieldsAre("a", "setSourceFormat", true, 0, "")));
    EXPECT_TRUE(eventually([&] { return nextFrame("a").width() == 160; }));
    EXPECT_EQ(manager->sourceWidth("a"), 160);
    ASSERT_TRUE(observations.waitForCount(1));
    EXPECT_THAT(observations.last(), FieldsAre("a", isBound));
    EXPECT_THAT(manager->sourceFormatObservationStateJson("a"), isBound);

    // The size is taken on as a request and then fails. Under the exact policy no nearby size is
    // put in its place.
    ASSERT_TRUE(request("a", "r2", 1000, 1000) && revisions.waitForCount(2) && results.waitForCount(2));
    EXPECT_THAT(results.last(), FieldsAre("a", "r2", HasMember("status", "failed")));
    EXPECT_THAT(revisions.last(), FieldsAre("a", 2, false, Ne("")));
}

TEST_F(Formats, EndOnceWhenSupersededStoppedOrRemoved)
{
    add("a");
    // The source is not started here, so no first frame confirms the request and it stays open
    // until something ends it.
    request("a", "r1");
    settle();
    // With the worker held up, r3 replaces r2 before r2 can be applied. It therefore gets a result
    // but no revision report, although revision 2 was assigned to it and is named as the
    // replacement for revision 1.
    whileWorkerIsBusy([&] {
        request("a", "r2");
        request("a", "r3");
    });
    manager->stopSource("a");
    settle();
    request("a", "r4");
    settle();
    manager->removeSource("a");
    // Four requests but three revisions: 1, 3 and 4.
    ASSERT_TRUE(revisions.waitForCount(3));

    EXPECT_THAT(results.all(), ElementsAre(FieldsAre("a", "r1", ends("superseded", "new_format_request")),
                                           FieldsAre("a", "r2", ends("superseded", "new_format_request")),
                                           FieldsAre("a", "r3", ends("cancelled", "source_stopped")),
                                           FieldsAre("a", "r4", ends("cancelled", "source_removed"))));
    const auto cancelled = [](const char* reason) {
        return AllOf(HasMember("code", "format_change_cancelled"),
                     HasMember("details", QJsonObject{{"reason", reason}}));
    };
    // The second revision never reached the stream.
    EXPECT_THAT(revisions.all(),
                ElementsAre(FieldsAre("a", 1, false,
                                      R"({"category":"temporarily_unavailable","code":"format_revision_superseded",)"
                                      R"("details":{"reason":"new_format_request","replacement_revision":"2"},)"
                                      R"("recoverable":true,"stage":"apply_format"})"),
                            FieldsAre("a", 3, false, cancelled("source_stopped")),
                            FieldsAre("a", 4, false, cancelled("source_removed"))));
}

TEST_F(Formats, AreCappedByTheLoadPolicyFromFiveSourcesOn)
{
    const auto addLarge = [&](const QString& sourceId) {
        // The cap goes by the sides and not by the number of pixels: 1920 x 16 is replaced by 1280
        // x 720, which has thirty times as many.
        const Camera camera = cameras.add({{"NV12", 1920, 16, 30}, {"NV12", 1280, 720, 30}});
        manager->addSource(sourceId, QString::fromStdString(camera->id()), 1920, 16, 30);
    };
    addLarge("focused");
    addLarge("running");
    addLarge("requesting");
    add("small");
    manager->applyDefaultLoadPolicy();
    settle();
    // Four sources are still below the threshold, so the policy leaves the large sizes alone.
    EXPECT_EQ(manager->sourceWidth("running"), 1920);

    add("fifth");
    ASSERT_TRUE(start("running") && request("requesting", "r1", 1920, 16));
    settle();
    // Drops what the setup logged, so that the list below holds the policy's own operations only.
    operations.clear();
    manager->applyDefaultLoadPolicy();
    settle();
    // The two small sources need no change, and the focused one is exempt, as the last line of the
    // test confirms.
    EXPECT_THAT(operations.all(), ElementsAre(FieldsAre("running", "setSourceResolution", true, 0, ""),
                                              FieldsAre("requesting", "setSourceResolution", true, 0, "")));

    // Only once this source is started can a frame confirm the policy's revision 2, which has
    // replaced the still open revision 1 of request r1.
    ASSERT_TRUE(start("requesting") && revisions.waitForCount(3));
    // The two sources report independently, so the order between them is not fixed.
    EXPECT_THAT(
        revisions.all(),
        UnorderedElementsAre(FieldsAre("running", 1, true, ""), FieldsAre("requesting", 2, true, ""),
                             FieldsAre("requesting", 1, false, HasMember("code", "format_revision_superseded"))));
    EXPECT_THAT(results.all(), ElementsAre(FieldsAre("requesting", "r1", HasMember("status", "superseded"))));
    EXPECT_TRUE(eventually([&] { return nextFrame("running").height() == 720; }));
    EXPECT_EQ(manager->sourceWidth("focused"), 1920);
}

} // namespace
} // namespace rerovo_vuz::test
