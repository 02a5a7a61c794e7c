#include "platform/linux/v4l2_formats.h"

#include "platform/linux/posix.h"

#include <algorithm>
#include <cerrno>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

namespace rerovo_vuz::platform::v4l2 {
namespace {

struct PixelFormat {
    std::uint32_t code;
    Guid subtype;
};

constexpr PixelFormat kPixelFormats[] = {
    {V4L2_PIX_FMT_MJPEG, subtype::kMjpg}, {V4L2_PIX_FMT_H264, subtype::kH264}, {V4L2_PIX_FMT_NV12, subtype::kNv12},
    {V4L2_PIX_FMT_YUYV, subtype::kYuy2},  {V4L2_PIX_FMT_UYVY, subtype::kUyvy}, {V4L2_PIX_FMT_BGR24, subtype::kRgb24},
};

constexpr FrameSize kCommonSizes[] = {{3840, 2160}, {2560, 1440}, {1920, 1080}, {1280, 960}, {1280, 720},
                                      {800, 600},   {640, 480},   {640, 360},   {320, 240}};
constexpr FrameRate kCommonRates[] = {{60}, {50}, {30}, {25}, {24}, {20}, {15}, {10}, {5}};

/// For drivers that keep their rate to themselves.
constexpr FrameRate kAssumedRate{30};

Guid layoutOf(std::uint32_t pixelFormat)
{
    const auto* known = std::ranges::find(kPixelFormats, pixelFormat, &PixelFormat::code);
    return known != std::end(kPixelFormats) ? known->subtype : mediaGuid(pixelFormat);
}

/// For a size that fitsFrameArithmetic().
MediaType typeOf(std::uint32_t pixelFormat, FrameSize size, FrameRate rate)
{
    const Guid layout = layoutOf(pixelFormat);
    return {.subtype = layout,
            .size = size,
            .rate = rate,
            .stride = static_cast<std::int32_t>(packedRowBytes(layout, size.width))};
}

std::uint32_t pixelFormatOf(const Guid& layout)
{
    const auto* known = std::ranges::find(kPixelFormats, layout, &PixelFormat::subtype);
    return known != std::end(kPixelFormats) ? known->code : layout.data1;
}

/// V4L2 counts seconds per frame.
FrameRate rateOf(v4l2_fract interval)
{
    return {interval.denominator, interval.numerator};
}

/// How a driver says that a list is over, or that it keeps no such list or setting.
bool isRefusal(int error)
{
    return error == EINVAL || error == ENOTTY;
}

Status unlessRefusal(int error)
{
    return error == 0 || isRefusal(error) ? status::kOk : statusFromErrno(error);
}

/// Repeats `query` with a rising index and collects the answers, up to kMostListEntries of them.
template <class Query>
Status enumerate(const DriverCall& driver, unsigned long request, Query query, std::vector<Query>& answers)
{
    for (; query.index < kMostListEntries; ++query.index) {
        Query answer = query;
        if (const int error = driver(request, &answer))
            return unlessRefusal(error);
        answers.push_back(answer);
    }
    return status::kOk;
}

bool isOnGrid(std::uint32_t value, std::uint32_t least, std::uint32_t most, std::uint32_t step)
{
    return value >= least && value <= most && (value - least) % std::max(step, 1U) == 0;
}

void addSizes(const v4l2_frmsizeenum& entry, std::vector<FrameSize>& sizes)
{
    if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.push_back({entry.discrete.width, entry.discrete.height});
        return;
    }
    const v4l2_frmsize_stepwise& range = entry.stepwise;
    const FrameSize largest{range.max_width, range.max_height};
    sizes.push_back(largest);
    std::ranges::copy_if(kCommonSizes, std::back_inserter(sizes), [&](FrameSize size) {
        return size != largest && isOnGrid(size.width, range.min_width, range.max_width, range.step_width)
            && isOnGrid(size.height, range.min_height, range.max_height, range.step_height);
    });
}

void addRates(const v4l2_frmivalenum& entry, std::vector<FrameRate>& rates)
{
    if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        rates.push_back(rateOf(entry.discrete));
        return;
    }
    // A rate between the range's steps is weeded out when it is read back.
    const FrameRate fastest = rateOf(entry.stepwise.min);
    const FrameRate slowest = rateOf(entry.stepwise.max);
    rates.push_back(fastest);
    std::ranges::copy_if(kCommonRates, std::back_inserter(rates),
                         [&](FrameRate rate) { return rate.fps() < fastest.fps() && rate.fps() >= slowest.fps(); });
}

Status listSizes(const DriverCall& driver, std::uint32_t pixelFormat, std::vector<FrameSize>& sizes)
{
    std::vector<v4l2_frmsizeenum> entries;
    const Status status = enumerate(driver, VIDIOC_ENUM_FRAMESIZES, {.pixel_format = pixelFormat}, entries);
    for (const v4l2_frmsizeenum& entry : entries)
        addSizes(entry, sizes);
    return status;
}

Status listRates(const DriverCall& driver, std::uint32_t pixelFormat, FrameSize size, std::vector<FrameRate>& rates)
{
    std::vector<v4l2_frmivalenum> entries;
    const Status status = enumerate(driver, VIDIOC_ENUM_FRAMEINTERVALS,
                                    {.pixel_format = pixelFormat, .width = size.width, .height = size.height}, entries);
    for (const v4l2_frmivalenum& entry : entries)
        addRates(entry, rates);
    return status;
}

/// A driver that lists no sizes or no rates has just the `current` one. A size too large to compute with is left out.
Status addTypes(const DriverCall& driver, std::uint32_t pixelFormat, const MediaType& current,
                std::vector<MediaType>& types)
{
    std::vector<FrameSize> sizes;
    if (const Status status = listSizes(driver, pixelFormat, sizes); status.failed())
        return status;
    if (sizes.empty())
        sizes.push_back(current.size);
    // The current size too: it has passed only the current format's arithmetic, and a compressed format counts no bytes
    // in a row.
    std::erase_if(sizes,
                  [layout = layoutOf(pixelFormat)](FrameSize size) { return !fitsFrameArithmetic(layout, size); });

    for (const FrameSize size : sizes) {
        std::vector<FrameRate> rates;
        if (const Status status = listRates(driver, pixelFormat, size, rates); status.failed())
            return status;
        if (rates.empty())
            rates.push_back(current.rate);
        for (const FrameRate rate : rates) {
            if (types.size() == kMostTypes)
                return status::kOk;
            types.push_back(typeOf(pixelFormat, size, rate));
        }
    }
    return status::kOk;
}

YuvCoding codingOf(const v4l2_pix_format& format)
{
    const std::uint32_t matrix = format.ycbcr_enc != V4L2_YCBCR_ENC_DEFAULT
                                   ? format.ycbcr_enc
                                   : std::uint32_t{V4L2_MAP_YCBCR_ENC_DEFAULT(format.colorspace)};
    const std::uint32_t range = format.quantization != V4L2_QUANTIZATION_DEFAULT
                                  ? format.quantization
                                  : std::uint32_t{V4L2_MAP_QUANTIZATION_DEFAULT(false, format.colorspace, matrix)};
    return {.fullRange = range == V4L2_QUANTIZATION_FULL_RANGE, .bt709 = matrix == V4L2_YCBCR_ENC_709};
}

} // namespace

int control(int descriptor, unsigned long request, void* argument)
{
    while (ioctl(descriptor, request, argument) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

Status listTypes(const DriverCall& driver, std::vector<MediaType>& types)
{
    VideoDevice::Format current;
    std::vector<v4l2_fmtdesc> formats;
    Status status = currentFormat(driver, current);
    if (status.succeeded())
        status = enumerate(driver, VIDIOC_ENUM_FMT, {.type = V4L2_BUF_TYPE_VIDEO_CAPTURE}, formats);
    for (const v4l2_fmtdesc& format : formats) {
        if (status.succeeded() && types.size() < kMostTypes)
            status = addTypes(driver, format.pixelformat, current.type, types);
    }
    return status;
}

Status setType(const DriverCall& driver, const MediaType& type)
{
    v4l2_format format{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    format.fmt.pix = {.width = type.size.width, .height = type.size.height, .pixelformat = pixelFormatOf(type.subtype)};
    if (const int error = driver(VIDIOC_S_FMT, &format))
        return isRefusal(error) ? status::kInvalidMediaType : statusFromErrno(error);

    v4l2_streamparm parameters{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    parameters.parm.capture.timeperframe = {type.rate.denominator, type.rate.numerator};
    return unlessRefusal(driver(VIDIOC_S_PARM, &parameters));
}

Status currentFormat(const DriverCall& driver, VideoDevice::Format& format)
{
    v4l2_format picture{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    if (const int error = driver(VIDIOC_G_FMT, &picture))
        return statusFromErrno(error);
    v4l2_streamparm parameters{.type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
    if (const Status status = unlessRefusal(driver(VIDIOC_G_PARM, &parameters)); status.failed())
        return status;

    const v4l2_pix_format& pixels = picture.fmt.pix;
    const FrameSize size{pixels.width, pixels.height};
    const Guid layout = layoutOf(pixels.pixelformat);
    // The padding of a row counts as much as its pixels.
    const std::int64_t rowBytes = std::max<std::int64_t>(packedRowBytes(layout, size.width), pixels.bytesperline);
    if (!fitsFrameArithmetic(layout, size) || rowBytes > kMostFrameBytes
        || rowBytes * std::int64_t{size.height} > kMostFrameBytes)
        return status::kInvalidMediaType;

    const FrameRate rate = rateOf(parameters.parm.capture.timeperframe);
    format = {typeOf(pixels.pixelformat, size, rate.fps() > 0 ? rate : kAssumedRate), codingOf(pixels)};
    format.type.stride = static_cast<std::int32_t>(rowBytes);
    return status::kOk;
}

} // namespace rerovo_vuz::platform::v4l2
