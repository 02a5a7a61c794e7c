/*
 * Checks that a packed frame is converted only when its format, width, stride and byte count fit
 * together.
 */
#include "frames/conversion.h"

#include <gtest/gtest.h>

namespace rerovo_vuz {
namespace {

TEST(Conversion, RefusesAPackedFrameThatItWouldMisread)
{
    using namespace platform::subtype;
    const auto converts = [](std::size_t bytes, int width, const platform::Guid& subtype, int stride) {
        std::vector<std::uint8_t> nv12;
        return convertPackedFrameToNv12(std::vector<std::uint8_t>(bytes), width, 2, subtype, stride, nv12);
    };

    EXPECT_TRUE(converts(16, 4, kYuy2, 0));
    EXPECT_FALSE(converts(15, 4, kYuy2, 0));
    EXPECT_FALSE(converts(16, 4, kYuy2, 6));
    EXPECT_FALSE(converts(16, 3, kYuy2, 0));
    // Two rows at a stride of 16 need 32 bytes, also when the stride is negative.
    EXPECT_FALSE(converts(31, 4, kRgb24, -16));
    // The smallest int has no positive counterpart, so its magnitude cannot be taken as an int.
    EXPECT_FALSE(converts(64, 4, kRgb24, std::numeric_limits<int>::min()));
    EXPECT_FALSE(converts(64, 4, kNv12, 0));
}

} // namespace
} // namespace rerovo_vuz
