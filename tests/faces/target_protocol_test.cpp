/*
 * Checks how a chosen face is matched from frame to frame and how the protocol accepts, refuses
 * and tracks that choice. Each see() reports one frame and yields a selection revision; commit()
 * turns such a revision into the target, and later see() calls move the target, lose it or find it
 * again. Both helpers work on the fixture's single protocol object, so revisions and used request
 * ids build up within a test.
 */
#include "faces/face_boxes.h"
#include "faces/target_protocol.h"
#include "support/printers.h"

#include <gtest/gtest.h>

namespace rerovo_vuz::test {
namespace {

using enum LightLinkageTargetState;

// The two boxes are 900 pixels apart, far more than half their diagonal of about 212, so neither
// can be taken for the other.
constexpr QRect kAnna(300, 150, 300, 300);
constexpr QRect kBen(1200, 150, 300, 300);

TEST(FaceMatch, NeedsAGoodOverlapOrElseNearnessAndALikeSize)
{
    // Half the diagonal of this box is about 70.7, which is why a shift of 70 still matches and
    // one of 75 does not.
    const FaceTargetSnapshot target{toFaceBounds({0, 0, 100, 100}), 0, true};
    const std::pair<QRect, bool> cases[] = {
        {{60, 0, 100, 100}, true},   // IoU 0.25
        {{70, 0, 100, 100}, true},   // 0.18, and within half a diagonal
        {{75, 0, 100, 100}, false},  // 0.14, too far
        {{30, 30, 40, 40}, false},   // 0.16, too small
        {{100, 0, 100, 100}, false}, // only touching
    };
    for (const auto& [rect, matches] : cases) {
        // The far box comes first, so a correct match has index 1 and a result of 0 would mean the
        // wrong face.
        const FaceTargetRect boxes[] = {toFaceBounds(kBen), toFaceBounds(rect)};
        EXPECT_EQ(matchLightLinkageTarget(boxes, target).index, matches ? 1 : -1) << testing::PrintToString(rect);
    }
}

class TargetProtocol : public testing::Test {
protected:
    LightLinkageTargetProtocol::Observation see(const QList<QRect>& faces, int selected, quint64 generation = 1)
    {
        // The payload is rebuilt for every frame because observe() may change it in place: tests
        // read back from this member whether the crop was kept.
        payload = {faces, faces, selected, 2, 2, "crop"};
        return protocol.observe(generation, payload);
    }

    const char* commit(quint64 selectionRevision, quint64 requestId)
    {
        // Null means accepted; otherwise the text names the reason for the refusal. The last pair
        // is the present generation and whether the camera is available.
        return protocol.commit({1, selectionRevision, requestId}, {1, true});
    }

    LightLinkageTargetProtocol protocol;
    LightLinkageAnalytics payload;
};

TEST_F(TargetProtocol, FollowsLosesAndFindsItsFace)
{
    ASSERT_STREQ(commit(see({kAnna, kBen}, 0).selectionRevision, 1), nullptr);

    EXPECT_FALSE(see({kBen, kAnna.translated(40, 0)}, 1).stateChanged);
    EXPECT_EQ(protocol.target().box, kAnna.translated(40, 0));
    EXPECT_EQ(payload.faceData, "crop");

    // The target is still in the list, but the selected face is the other one. The crop belongs to
    // the selected face, so it has to be removed along with the index.
    EXPECT_TRUE(see({kAnna, kBen}, 1).stateChanged);
    EXPECT_EQ(protocol.target().state, Lost);
    EXPECT_TRUE(payload.faceData.isEmpty() && payload.selectedFaceIndex == -1) << "another face passed as the target";
    EXPECT_FALSE(see({}, -1).stateChanged);

    EXPECT_TRUE(see({kAnna}, 0).stateChanged);
    EXPECT_EQ(protocol.target().state, Reacquired);
    // A new generation counts as a change even though the face has not moved.
    EXPECT_TRUE(see({kAnna}, 0, 3).stateChanged);
    EXPECT_EQ(protocol.target().reason, "stream_rebound");
}

TEST_F(TargetProtocol, RefusesWhatIsStale)
{
    const quint64 forgotten = see({kAnna}, 0).selectionRevision;
    for (int frame = 0; frame < 256; ++frame)
        see({kAnna}, 0);
    // With no face selected, this revision is recent but gives nothing to commit.
    const quint64 unusable = see({kAnna}, -1).selectionRevision;

    EXPECT_STREQ(commit(2, 0), "invalid_request_id");
    EXPECT_STREQ(protocol.commit({1, 2, 5}, {2, true}), "stale_native_generation");
    EXPECT_STREQ(commit(forgotten, 5), "stale_selection_revision");
    EXPECT_STREQ(commit(unusable, 5), "stale_selection_revision");
    EXPECT_STREQ(protocol.commit({1, 2, 5}, {1, false}), "camera_unavailable");
    EXPECT_FALSE(protocol.target().exists());

    // Refused attempts do not use up their request id: 5 was turned down several times and is
    // accepted here, and only then becomes a duplicate.
    EXPECT_STREQ(commit(3, 5), nullptr);
    EXPECT_STREQ(commit(4, 5), "duplicate_request_id");
    EXPECT_STREQ(commit(2, 6), "stale_selection_revision");
    EXPECT_STREQ(protocol.rebind({1, 2, 6}, {1, true}), "stale_target_revision");
    // A rebind names the target's revision, which is 1 after the first commit, and not a selection
    // revision.
    EXPECT_STREQ(protocol.rebind({1, 1, 6}, {1, true}), nullptr);

    protocol.reset("explicit_clear");
    EXPECT_STREQ(commit(see({kBen}, 0).selectionRevision, 1), nullptr);
    // Revision 2, not 1: the count carries on through the reset.
    EXPECT_EQ(protocol.target().revision, 2u);
}

TEST_F(TargetProtocol, ScalesItsBoxWithTheFrame)
{
    EXPECT_FALSE(protocol.scale({1920, 1080}, {1280, 720}));
    commit(see({kAnna}, 0).selectionRevision, 1);

    EXPECT_FALSE(protocol.scale({1920, 1080}, {0, 720}));
    EXPECT_TRUE(protocol.scale({1920, 1080}, {1280, 720}));
    // The factor is 1280 / 1920 = 2/3, so 300 becomes 200 and 150 becomes 100. The refused call
    // with zero width must have left the box as it was.
    EXPECT_EQ(protocol.target().box, QRect(200, 100, 200, 200));
}

} // namespace
} // namespace rerovo_vuz::test
