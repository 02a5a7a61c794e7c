#pragma once

#include "platform/h264_start_codes.h"
#include "platform/linux/ffmpeg.h"

// What an H.264 packet from a camera may cost FFmpeg's decoder. A camera is outside input: a packet either decodes at
// about the cost of a genuine picture of the negotiated size, or is dropped before the decoder sees it.

namespace rerovo_vuz::platform {

/// Null when the packet may go to the decoder; otherwise why not: "too_many_slices" or "too_many_units". A walk over
/// the bytes and nothing more. `height` is the negotiated one, in pixels. Any thread.
const char* screenH264Packet(H264Bytes packet, int height);

/// avcodec_open2 for FFmpeg's H.264 decoder, set up to end each slice where the next one of its packet begins. The
/// slices are decoded in turn, on the thread that hands over the packet.
int openSliceBoundedDecoder(AVCodecContext& context, const AVCodec& codec);

} // namespace rerovo_vuz::platform
