/*
 * Checks the turning and mirroring of NV12 pictures and the mailbox that hands the latest frame to
 * its consumers. The orientation tests compare bytes, either written out by hand or numbered so
 * that a misplaced one shows. The mailbox tests publish by generation and sequence, which decide
 * whether a frame is accepted and whether a consumer has already had it.
 */
#include "frames/frame_mailbox.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <numeric>

namespace rerovo_vuz::test {
namespace {

struct Picture {
    QByteArray data;
    int width = 0;
    int height = 0;

    bool operator==(const Picture&) const = default;
};

/// Every byte differs.
Picture numbered(int width, int height)
{
    // One luma byte per pixel and half as many chroma bytes: 6 x 4 gives 36, numbered 0 to 35.
    // Beyond 256 bytes the values would repeat.
    QByteArray data(width * height * 3 / 2, 0);
    std::iota(data.begin(), data.end(), 0);
    return {data, width, height};
}

Picture transformed(const Picture& picture, const OrientationTransform& transform)
{
    Picture result;
    EXPECT_TRUE(transformNv12Orientation(reinterpret_cast<const unsigned char*>(picture.data.constData()),
                                         picture.width, picture.height, picture.width, transform, &result.data,
                                         &result.width, &result.height));
    return result;
}

std::vector<OrientationTransform> allTransforms()
{
    std::vector<OrientationTransform> transforms;
    // The two low bits are the mirrors and the rest is the quarter turn: index 7 sets both mirrors
    // and turns by 7 / 4 * 90 = 90.
    for (int index = 0; index < 16; ++index)
        transforms.push_back({(index & 1) != 0, (index & 2) != 0, index / 4 * 90});
    return transforms;
}

TEST(Orientation, MovesPixelsAndKeepsChromaPairsTogether)
{
    // Two luma rows, abcd and efgh, over one chroma row holding the pairs UV and uv. The pairs may
    // change places, but the bytes within a pair may not.
    const Picture source{"abcdefghUVuv", 4, 2};

    EXPECT_EQ(transformed(source, {false, false, 90}), (Picture{"dhcgbfaeuvUV", 2, 4}));
    EXPECT_EQ(transformed(source, {false, false, -90}), (Picture{"eafbgchdUVuv", 2, 4}));
    EXPECT_EQ(transformed(source, {true, false, 0}), (Picture{"dcbahgfeuvUV", 4, 2}));
    // 45 is not a quarter turn and has no effect; only the vertical mirror remains.
    EXPECT_EQ(transformed(source, {false, true, 45}), (Picture{"efghabcdUVuv", 4, 2}));
    // The mirror comes before the turn: dcba over hgfe, turned counter-clockwise, starts with the
    // column a, e. The other order would start with h, d.
    EXPECT_EQ(transformed(source, {true, false, 90}), (Picture{"aebfcgdhUVuv", 2, 4}));
}

TEST(Orientation, DropsRowPaddingAndRefusesWhatIsNotNv12)
{
    const auto* padded = reinterpret_cast<const unsigned char*>("ab..cd..UV..");
    Picture result;
    const auto transform = [&](int width, int stride) {
        return transformNv12Orientation(padded, width, 2, stride, {}, &result.data, &result.width, &result.height);
    };

    // An odd width cannot be split into chroma pairs, and in the next call the stride is shorter
    // than a row.
    EXPECT_FALSE(transform(3, 4));
    EXPECT_FALSE(transform(4, 2));
    EXPECT_TRUE(transform(2, 4));
    EXPECT_EQ(result.data, "abcdUV");
}

TEST(Orientation, ACompositionDoesWhatItsTwoStepsDo)
{
    const Picture source = numbered(6, 4);
    for (const OrientationTransform& first : allTransforms()) {
        for (const OrientationTransform& second : allTransforms()) {
            const OrientationTransform both = composeFrameOrientation(first, second);
            // A vertical mirror equals a horizontal one plus a half turn, so a composition can
            // always do without it.
            EXPECT_FALSE(both.flipVertical);
            EXPECT_EQ(transformed(source, both), transformed(transformed(source, first), second));
        }
    }
}

TEST(VideoFrame, ForVirtualCameraUndoesRotationsAndKeepsMirrors)
{
    const Picture source = numbered(6, 4);
    for (const int physical : {0, 90, 180, 270}) {
        for (const OrientationTransform& user : allTransforms()) {
            const Picture shown = transformed(transformed(source, {.rotation = physical}), user);
            LatestVideoFrameMailbox mailbox;
            mailbox.publish(shown.data, shown.width, shown.height, 1, 7, 1, "id",
                            {physical, user.flipHorizontal, user.flipVertical, user.rotation});

            const VideoFrame frame = mailbox.peekLatest().forVirtualCamera();
            // Simply turning back is not enough. After a physical turn of 90 and a horizontal
            // mirror, it would leave the source upside down; a further turn of 90 in the same
            // direction gives the horizontal mirror expected here.
            EXPECT_EQ((Picture{frame.data(), frame.width(), frame.height()}),
                      transformed(source, {user.flipHorizontal, user.flipVertical, 0}));
            EXPECT_EQ(frame.sequence(), 7u);
        }
    }
}

class Mailbox : public testing::Test {
protected:
    // The arguments are in the opposite order to the mailbox's own, which takes the sequence
    // before the generation.
    bool publish(quint64 generation, quint64 sequence)
    {
        return mailbox.publish(pixels, 2, 2, 1, sequence, generation, "id", {});
    }

    QByteArray pixels = "abcdUV";
    LatestVideoFrameMailbox mailbox;
};

TEST_F(Mailbox, TakesOnlyWellFormedFramesAndSharesTheirBytes)
{
    EXPECT_FALSE(mailbox.publish("abcdU", 2, 2, 1, 1, 1, "id", {}));
    EXPECT_FALSE(mailbox.publish(pixels, 2, 2, 0, 1, 1, "id", {}));
    // The product of two negative sides is positive, so a check of the byte count alone would let
    // this through.
    EXPECT_FALSE(mailbox.publish(pixels, -2, -2, 1, 1, 1, "id", {}));
    EXPECT_FALSE(publish(0, 1));
    EXPECT_FALSE(publish(1, 0));

    EXPECT_TRUE(publish(1, 1));
    EXPECT_TRUE(mailbox.peekLatest().data().isSharedWith(pixels));
    // Surplus bytes are accepted but cut off: the frame holds just the six that 2 x 2 needs.
    EXPECT_TRUE(mailbox.publish(pixels + "padding", 2, 2, 1, 2, 1, "id", {}));
    EXPECT_EQ(mailbox.peekLatest().data(), pixels);
}

TEST_F(Mailbox, NeverGoesBackUnlessEmptied)
{
    EXPECT_TRUE(publish(3, 10));
    EXPECT_FALSE(publish(3, 10));
    // The generation outranks the sequence: an older one is refused even at 50, and a newer one
    // may start again at 1.
    EXPECT_FALSE(publish(2, 50));
    EXPECT_TRUE(publish(4, 1));

    EXPECT_FALSE(mailbox.discardGeneration(3));
    EXPECT_TRUE(mailbox.discardGeneration(4));
    // Generation 3 is accepted again because discarding the current frame also cleared what newer
    // frames were measured against.
    EXPECT_TRUE(publish(3, 5));
}

TEST_F(Mailbox, GivesEachConsumerAFrameOnce)
{
    const quint64 first = mailbox.registerConsumer();
    const quint64 second = mailbox.registerConsumer();
    publish(1, 5);

    EXPECT_EQ(mailbox.takeLatest(first).sequence(), 5u);
    EXPECT_FALSE(mailbox.takeLatest(first).isValid());
    mailbox.unregisterConsumer(second);
    EXPECT_FALSE(mailbox.takeLatest(second).isValid());
    // A consumer registered late still gets the frame that is already there.
    EXPECT_EQ(mailbox.takeLatest(mailbox.registerConsumer()).sequence(), 5u);

    mailbox.reset();
    publish(1, 2);
    // The reset keeps the registration but forgets that this consumer had reached 5, or sequence 2
    // would be held back.
    EXPECT_EQ(mailbox.takeLatest(first).sequence(), 2u);
}

} // namespace
} // namespace rerovo_vuz::test
