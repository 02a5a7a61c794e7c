/*
 * Encodes NV12 pictures to H.264 in software, through FFmpeg's libx264. An opened X264Transform
 * takes pictures in processInput() and gives packets back in processOutput(). The pixels are lent
 * to the encoder, while the time and duration of each picture wait in a queue until its packet
 * comes out. After beginDrain(), processOutput() yields what is left and then reports
 * kNeedMoreInput.
 */
#include "base/immortal.h"
#include "platform/h264_encoders.h"
#include "platform/linux/ffmpeg.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <deque>

namespace rerovo_vuz::platform {
namespace {

constexpr int kSecondsBetweenKeyFrames = 2;

/// Lends the sample's pixels to `frame`, which spares FFmpeg a copy.
Status borrowPixels(const RawVideoSample& sample, AVFrame& frame)
{
    using Pixels = std::shared_ptr<const std::uint8_t>;

    // The alignment of 1 means rows without padding, the chroma plane straight after the luma. A
    // 1920x1080 sample must therefore hold 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
    const int size = av_image_fill_arrays(frame.data, frame.linesize, sample.nv12.get(), AV_PIX_FMT_NV12, frame.width,
                                          frame.height, 1);
    if (size < 0)
        return statusFromFfmpeg(size);

    // A shared_ptr on the heap keeps the pixels alive until FFmpeg drops its last reference, which
    // may be after the caller has let go of the sample.
    auto* loan = new Pixels(sample.nv12);
    const auto giveBack = [](void* pixels, std::uint8_t*) { delete static_cast<Pixels*>(pixels); };
    // Read-only, because others may hold the same pixels: FFmpeg must copy them before it changes
    // any.
    frame.buf[0] = av_buffer_create(frame.data[0], size, giveBack, loan, AV_BUFFER_FLAG_READONLY);
    if (!frame.buf[0]) {
        // No buffer took the loan over, so giveBack will never run for it.
        delete loan;
        return status::kOutOfMemory;
    }
    return status::kOk;
}

class X264Transform final : public H264Transform {
public:
    Status open(const AVCodec& codec, const H264Settings& settings)
    {
        m_settings = settings;
        m_context.reset(avcodec_alloc_context3(&codec));
        if (!m_context || !m_frame || !m_packet)
            return status::kOutOfMemory;

        AVCodecContext& context = *m_context;
        context.width = static_cast<int>(settings.width);
        context.height = static_cast<int>(settings.height);
        context.pix_fmt = AV_PIX_FMT_NV12;
        context.sample_aspect_ratio = {1, 1};
        context.color_range = AVCOL_RANGE_MPEG;
        context.colorspace = AVCOL_SPC_SMPTE170M;
        context.framerate = {static_cast<int>(settings.frameRateNumerator),
                             static_cast<int>(settings.frameRateDenominator)};
        // One tick is one frame, which lets processInput() use a plain picture count as the
        // timestamp.
        context.time_base = av_inv_q(context.framerate);
        context.bit_rate = settings.averageBitrate;
        // Rounded down: 30000/1001 frames a second give 59.94, hence a key frame at least every 59
        // pictures.
        context.gop_size = static_cast<int>(kSecondsBetweenKeyFrames * av_q2d(context.framerate));
        // The encoder's statistics would land on the host's console.
        context.log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;

        // Look-ahead, frame threads and B-frames all hold pictures back, and only a few may be in flight.
        context.max_b_frames = 0;
        // Slice threads share the work on one picture, so they add no delay.
        context.thread_type = FF_THREAD_SLICE;
        av_opt_set(context.priv_data, "tune", "zerolatency", 0);
        av_opt_set(context.priv_data, "preset", "superfast", 0);
        return statusFromFfmpeg(avcodec_open2(&context, &codec, nullptr));
    }

    Status listen(EventHandler) override { return status::kNotImplemented; }

    Status processInput(const RawVideoSample& sample) override
    {
        // The unref at the end of each call resets the frame, so its format and size have to be
        // set every time.
        m_frame->format = m_context->pix_fmt;
        m_frame->width = m_context->width;
        m_frame->height = m_context->height;
        m_frame->pts = m_pictureCount;
        Status result = borrowPixels(sample, *m_frame);
        if (result.succeeded())
            result = statusFromFfmpeg(avcodec_send_frame(m_context.get(), m_frame.get()));
        // Needed after a failure too. It drops only the frame's own reference; the encoder keeps
        // another if it still needs the pixels.
        av_frame_unref(m_frame.get());

        // A refused picture leaves no timing behind, or every later packet would get the time of
        // the picture before its own.
        if (result.succeeded()) {
            ++m_pictureCount;
            m_timings.push_back({sample.time, sample.duration});
        }
        return result;
    }

    Status processOutput(EncodedSample& sample) override
    {
        const int result = avcodec_receive_packet(m_context.get(), m_packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return status::kNeedMoreInput;
        if (result < 0)
            return statusFromFfmpeg(result);
        if (m_timings.empty())
            return status::kUnexpected;

        // The front timing belongs to this packet only because, without B-frames, pictures leave
        // the encoder in the order they entered.
        sample = {
            {m_packet->data, m_packet->data + m_packet->size}, m_timings.front().time, m_timings.front().duration};
        m_timings.pop_front();
        av_packet_unref(m_packet.get());
        return status::kOk;
    }

    // A null frame tells the encoder that the input has ended; it takes no more pictures after
    // that.
    Status beginDrain() override { return statusFromFfmpeg(avcodec_send_frame(m_context.get(), nullptr)); }

    Status outputFormat(H264Format& format) override
    {
        // Settings alone suffice: the global header flag is not set, so the parameter sets travel
        // inside the encoded samples.
        format = {.settings = m_settings};
        return status::kOk;
    }

private:
    struct Timing {
        Ticks time;
        Ticks duration;
    };

    H264Settings m_settings;
    CodecContextPointer m_context;
    FramePointer m_frame{av_frame_alloc()};
    PacketPointer m_packet{av_packet_alloc()};
    std::int64_t m_pictureCount = 0;
    /// Of the pictures inside the encoder. They go round it, because rescaling there and back would round them.
    std::deque<Timing> m_timings;
};

class FfmpegH264Encoders final : public H264Encoders {
public:
    Status countHardwareEncoders(std::uint32_t& count) override
    {
        count = 0;
        return status::kOk;
    }

    OpenedH264Transform open(EncoderKind kind, const H264Settings& settings) override
    {
        const AVCodec* codec = kind == EncoderKind::Software ? avcodec_find_encoder_by_name("libx264") : nullptr;
        if (!codec)
            return {.status = status::kCodecNotFound};

        auto transform = std::make_unique<X264Transform>();
        if (const Status result = transform->open(*codec, settings); result.failed())
            return {.status = result, .candidates = 1};
        return {.candidates = 1, .identity = {.name = codec->name}, .transform = std::move(transform)};
    }
};

} // namespace

Port<H264Encoders>& h264Encoders()
{
    static Immortal<Port<H264Encoders>> port(std::make_shared<FfmpegH264Encoders>());
    return *port;
}

} // namespace rerovo_vuz::platform
