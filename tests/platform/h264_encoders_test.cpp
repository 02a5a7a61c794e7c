/*
 * Opens H.264 encoders through the platform port and encodes a few grey pictures with the software
 * one. Its output must be valid, complete and in order, while hardware is tested only for
 * consistent answers, since a machine may have none.
 */
#include "platform/port_test.h"
#include "recording/h264_annex_b_validator.h"

namespace rerovo_vuz::platform {
namespace {

using H264EncodersTest = test::MediaTest;

TEST_F(H264EncodersTest, SoftwareGivesOneValidAccessUnitForEachPicture)
{
    const OpenedH264Transform opened = h264Encoders()->open(EncoderKind::Software, test::kSmallVideo);
    ASSERT_EQ(opened.status, status::kOk);
    EXPECT_GE(opened.candidates, 1U);
    // Either a name or a class id is enough to identify the encoder.
    EXPECT_NE(opened.identity.name + opened.identity.clsid, "");

    const std::vector<EncodedSample> units = test::encodeGreyPictures(*opened.transform, 10);
    ASSERT_EQ(units.size(), 10U);
    // One validator sees all ten units in order. It returns null for a valid unit and otherwise a
    // text, which EXPECT_STREQ prints.
    H264AnnexBValidator validator;
    for (const EncodedSample& unit : units)
        EXPECT_STREQ(validator.validateAccessUnit(unit.bytes), nullptr);
}

TEST_F(H264EncodersTest, SoftwareKeepsTheOrderAndTheTimes)
{
    const OpenedH264Transform opened = h264Encoders()->open(EncoderKind::Software, test::kSmallVideo);
    ASSERT_EQ(opened.status, status::kOk);
    // Unit n is matched with picture n, so a dropped or reordered picture shows as a wrong time.
    for (int number = 0; const EncodedSample& unit : test::encodeGreyPictures(*opened.transform, 10))
        EXPECT_EQ(unit.time, test::greyPicture(number++).time);
}

TEST_F(H264EncodersTest, HardwareIsOfferedOnlyWhereItIsCounted)
{
    std::uint32_t count = 0;
    ASSERT_EQ(h264Encoders()->countHardwareEncoders(count), status::kOk);
    const OpenedH264Transform opened = h264Encoders()->open(EncoderKind::Hardware, test::kSmallVideo);
    EXPECT_EQ(opened.status.succeeded(), opened.transform != nullptr);
    // With a count of zero, opening must fail. A higher count promises nothing, as the encoder may
    // still refuse.
    EXPECT_TRUE(count > 0 || opened.status.failed());
}

} // namespace
} // namespace rerovo_vuz::platform
