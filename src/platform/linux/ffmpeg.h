/*
 * Frees FFmpeg's objects through unique_ptr and turns its result codes into Status.
 */
#pragma once

#include "platform/linux/posix.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

// Owners for FFmpeg's objects, and its results as status codes.

namespace rerovo_vuz::platform {

struct FfmpegDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using CodecContextPointer = std::unique_ptr<AVCodecContext, FfmpegDeleter>;
using FramePointer = std::unique_ptr<AVFrame, FfmpegDeleter>;
using PacketPointer = std::unique_ptr<AVPacket, FfmpegDeleter>;

// Positive results count as success too. EAGAIN and the end of the stream come out as failures, so
// callers to whom they are normal must test for them first.
inline Status statusFromFfmpeg(int result)
{
    return result >= 0 ? status::kOk : statusFromErrno(AVUNERROR(result));
}

} // namespace rerovo_vuz::platform
