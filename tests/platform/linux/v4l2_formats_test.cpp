/*
 * Checks how the formats of a V4L2 device are read and listed, without a device. `ScriptedDriver`
 * takes the place of the ioctl call: it fills in the kernel's own structures from its lists and
 * answers with an errno value, or 0. The tests set its fields, pass it by `std::ref` to
 * `currentFormat` or `listTypes`, and compare the status and the types that come back. Most of the
 * numbers are chosen to pass or just exceed what 32-bit arithmetic on rows and pictures can hold.
 */
#include "platform/linux/v4l2_formats.h"

#include <gmock/gmock.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace rerovo_vuz::platform::v4l2 {
namespace {

using testing::Contains;
using testing::Field;
using testing::SizeIs;

/// Answers the format requests as a driver would, from a few lists; or, when `endless`, never ends a list.
struct ScriptedDriver {
    /// So that a list that never ends fails the test instead of hanging it.
    static constexpr int kRunaway = 1'000'000;

    // The defaults describe one plain camera, YUYV at 640x480, so a test sets only what it is
    // about.
    v4l2_pix_format current{.width = 640, .height = 480, .pixelformat = V4L2_PIX_FMT_YUYV};
    std::vector<std::uint32_t> formats{V4L2_PIX_FMT_YUYV};
    std::vector<FrameSize> sizes{{640, 480}};
    /// These formats list no sizes at all.
    std::vector<std::uint32_t> sizeless;
    bool endless = false;
    int calls = 0;

    // Returns the error itself and leaves `errno` alone. EINVAL is how V4L2 says that an index is
    // past the end of a list.
    int operator()(unsigned long request, void* argument)
    {
        // Counts refused calls too. Past the limit even an endless driver ends its lists, so a
        // caller without a cap of its own still returns, and the test can then compare `calls`
        // with the limit.
        if (++calls > kRunaway)
            return EINVAL;
        switch (request) {
        case VIDIOC_G_FMT:
            static_cast<v4l2_format*>(argument)->fmt.pix = current;
            return 0;
        case VIDIOC_G_PARM:
            // A time per frame, not a rate: 1/30 of a second is 30 frames per second.
            static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe = {1, 30};
            return 0;
        case VIDIOC_ENUM_FMT: {
            auto& entry = *static_cast<v4l2_fmtdesc*>(argument);
            if (!endless && entry.index >= formats.size())
                return EINVAL;
            // The remainder matters only when `endless`: with one format, the indexes 0, 1, 2 and
            // so on all give that format again.
            entry.pixelformat = formats[entry.index % formats.size()];
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto& entry = *static_cast<v4l2_frmsizeenum*>(argument);
            // A sizeless format is refused at index 0 already, which makes its list empty. An
            // endless driver ignores `sizeless`.
            if (!endless && (entry.index >= sizes.size() || std::ranges::count(sizeless, entry.pixel_format) > 0))
                return EINVAL;
            entry.type = V4L2_FRMSIZE_TYPE_DISCRETE;
            entry.discrete = {sizes[entry.index % sizes.size()].width, sizes[entry.index % sizes.size()].height};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto& entry = *static_cast<v4l2_frmivalenum*>(argument);
            // One interval for whatever size is asked about, so the number of types depends on
            // formats and sizes alone.
            if (!endless && entry.index > 0)
                return EINVAL;
            entry.type = V4L2_FRMIVAL_TYPE_DISCRETE;
            entry.discrete = {1, 30};
            return 0;
        }
        default:
            return ENOTTY;
        }
    }
};

TEST(V4l2Formats, ACurrentFormatTooLargeToComputeWithIsRefused)
{
    struct Case {
        std::uint32_t pixelFormat, width, height, bytesPerLine;
        Status expected;
    };
    // What fails is the row or the whole picture. YUYV takes 2 bytes a pixel, so a width of 2^30
    // makes a row of 2^31 bytes, one more than a signed 32-bit number holds; BGR24 takes 3, and
    // 715,827,883 * 3 is 2^31 + 1. NV12 at 65,536 squared has a modest row but 6,442,450,944 bytes
    // in all. In the last case the row is 1280 bytes, and 4,000,000 of them make 5,120,000,000.
    const Case cases[] = {
        {V4L2_PIX_FMT_YUYV, 640, 480, 0, status::kOk},
        {V4L2_PIX_FMT_YUYV, 640, 480, 2048, status::kOk},
        {V4L2_PIX_FMT_YUYV, 1U << 30, 1, 0, status::kInvalidMediaType},
        {V4L2_PIX_FMT_UYVY, 1U << 30, 1, 0, status::kInvalidMediaType},
        {V4L2_PIX_FMT_BGR24, 715'827'883, 1, 0, status::kInvalidMediaType},
        {V4L2_PIX_FMT_NV12, 65'536, 65'536, 0, status::kInvalidMediaType},
        {V4L2_PIX_FMT_MJPEG, 0xFFFF'FFFF, 0xFFFF'FFFF, 0, status::kInvalidMediaType},
        {V4L2_PIX_FMT_YUYV, 640, 480, 0x8000'0000, status::kInvalidMediaType},
        {V4L2_PIX_FMT_YUYV, 640, 4'000'000, 1280, status::kInvalidMediaType},
    };
    for (const auto& [pixelFormat, width, height, bytesPerLine, expected] : cases) {
        ScriptedDriver driver;
        driver.current = {.width = width, .height = height, .pixelformat = pixelFormat, .bytesperline = bytesPerLine};
        VideoDevice::Format format;
        const Status status = currentFormat(std::ref(driver), format);
        EXPECT_EQ(status, expected) << width << "x" << height << " " << bytesPerLine;
        if (status.succeeded()) {
            // The driver's row length counts when it is the longer one: 0 gives the packed 640 * 2
            // = 1280, and 2048 stays 2048.
            EXPECT_EQ(format.type.stride, std::max(1280U, bytesPerLine));
        }
        // The lists still hold their fit defaults, so a refusal here comes from the current
        // format.
        std::vector<MediaType> types;
        EXPECT_EQ(listTypes(std::ref(driver), types), expected);
    }
}

TEST(V4l2Formats, ListedSizesTooLargeToComputeWithAreLeftOut)
{
    ScriptedDriver driver;
    driver.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};
    // Only 1280x720 fits both formats. 2^30 x 2 is too wide a row for YUYV; for NV12 the row fits,
    // but the picture takes 3,221,225,472 bytes.
    driver.sizes = {{1U << 30, 2}, {1280, 720}, {0xFFFF'FFFF, 0xFFFF'FFFF}, {100'000, 100'000}};
    std::vector<MediaType> types;

    ASSERT_EQ(listTypes(std::ref(driver), types), status::kOk);
    ASSERT_THAT(types, SizeIs(2));
    for (const MediaType& type : types)
        EXPECT_EQ(type.size, (FrameSize{1280, 720}));
    // YUYV has 2 bytes a pixel, while a row of NV12 counts its brightness plane alone, at 1 byte a
    // pixel.
    EXPECT_EQ(types[0].stride, 2560);
    EXPECT_EQ(types[1].stride, 1280);
}

// A format that lists no sizes takes the current one, which only the current format's arithmetic has passed: MJPEG
// counts no bytes in a row. A format whose only sizes are too large is left out, as its sizes are.
TEST(V4l2Formats, TheCurrentSizeIsCheckedForEachFormatThatItIsLentTo)
{
    using Types = std::vector<std::pair<Guid, FrameSize>>;
    // BGR24 is the format without sizes. At 800,000,000 x 1 its row would take 2,400,000,000
    // bytes; at 30,000 x 40,000 the row is only 90,000 bytes, but the picture takes 3,600,000,000.
    // Both go beyond 2^31 - 1, so just the MJPEG entry remains.
    const struct {
        FrameSize current;
        std::vector<FrameSize> sizes;
        Types expected;
    } cases[] = {
        {{640, 480}, {{1280, 720}}, {{subtype::kMjpg, {1280, 720}}, {subtype::kRgb24, {640, 480}}}},
        {{800'000'000, 1}, {{1280, 720}}, {{subtype::kMjpg, {1280, 720}}}},
        {{30'000, 40'000}, {{1280, 720}}, {{subtype::kMjpg, {1280, 720}}}},
        {{640, 480}, {{100'000, 100'000}}, {{subtype::kRgb24, {640, 480}}}},
    };
    for (const auto& [current, sizes, expected] : cases) {
        ScriptedDriver driver;
        driver.current = {.width = current.width, .height = current.height, .pixelformat = V4L2_PIX_FMT_MJPEG};
        driver.formats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_BGR24};
        driver.sizes = sizes;
        driver.sizeless = {V4L2_PIX_FMT_BGR24};
        std::vector<MediaType> types;

        ASSERT_EQ(listTypes(std::ref(driver), types), status::kOk);
        Types found;
        for (const MediaType& type : types) {
            found.emplace_back(type.subtype, type.size);
            EXPECT_GE(type.stride, packedRowBytes(type.subtype, type.size.width));
        }
        EXPECT_EQ(found, expected) << current.width << "x" << current.height;
    }
}

TEST(V4l2Formats, ADriverThatNeverEndsItsListsIsCutShort)
{
    ScriptedDriver driver;
    driver.endless = true;
    std::vector<MediaType> types;

    EXPECT_EQ(listTypes(std::ref(driver), types), status::kOk);
    EXPECT_LT(driver.calls, ScriptedDriver::kRunaway);
    // Reaching the cap is a success with a full list, not an error.
    EXPECT_THAT(types, SizeIs(kMostTypes));
    EXPECT_THAT(types, Contains(Field(&MediaType::size, FrameSize{640, 480})));
}

} // namespace
} // namespace rerovo_vuz::platform::v4l2
