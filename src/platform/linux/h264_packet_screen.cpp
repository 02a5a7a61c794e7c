#include "platform/linux/h264_packet_screen.h"

namespace rerovo_vuz::platform {
namespace {

/// A macroblock is 16 pixels high.
constexpr int kMacroblockHeight = 16;
constexpr std::uint8_t kUnitType = 0x1F;
constexpr std::uint8_t kSlice = 1;
constexpr std::uint8_t kIdrSlice = 5;

/// Beside its slices, a camera's packet holds a delimiter, the parameter sets and a few messages, and a scalable stream
/// puts a prefix before each slice. Each unit costs FFmpeg's decoder a few microseconds however small it is, more as
/// they grow in number: 100,000 empty ones beside a 1080p picture held it for most of a second.
constexpr int kMostUnitsBesideSlices = 32;

/// The decoder runs a slice on until the end of its picture unless it knows where the next slice begins, which it
/// does for the slices that it holds at once. A slice that claims the rest of the picture takes a few bytes, so a
/// packet of them costs a pass over the whole picture for each: as many as a 4K picture has rows cost 0.3 to 0.8 s,
/// against 45 to 60 ms for a genuine P picture. Held sixteen at a time, they cost at most one pass for each sixteen,
/// 20 to 55 ms there, and their contexts take less than a megabyte. Each one more is one more idle thread.
constexpr int kSlicesHeldAtOnce = 16;

/// An encoder cuts a picture into slices along its rows at the finest, one row of macroblocks each; a field picture
/// has half the rows, in each of two fields.
int mostSlices(int height)
{
    return (height + kMacroblockHeight - 1) / kMacroblockHeight;
}

} // namespace

const char* screenH264Packet(H264Bytes packet, int height)
{
    int slices = 0;
    int others = 0;
    for (H264StartCode code = findStartCode(packet, 0); code.length != 0;) {
        const std::size_t begin = code.position + code.length;
        code = findStartCode(packet, begin);
        const int type = begin < packet.size() ? packet[begin] & kUnitType : 0;
        if (type != kSlice && type != kIdrSlice)
            ++others;
        else if (++slices > mostSlices(height))
            return "too_many_slices";
    }
    return others > slices + kMostUnitsBesideSlices ? "too_many_units" : nullptr;
}

int openSliceBoundedDecoder(AVCodecContext& context, const AVCodec& codec)
{
    // Slice threads are what give the decoder room to hold several slices.
    context.thread_type = FF_THREAD_SLICE;
    context.thread_count = kSlicesHeldAtOnce;
    const int result = avcodec_open2(&context, &codec, nullptr);
    // FFmpeg starts its threads, but they stay idle: a packet's whole cost lands on the thread that hands it over, as
    // it did before, where the capture counts it and other cameras' threads are not held up.
    context.execute = avcodec_default_execute;
    context.execute2 = avcodec_default_execute2;
    return result;
}

} // namespace rerovo_vuz::platform
