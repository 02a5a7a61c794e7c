#include "base/immortal.h"
#include "platform/aac_encoders.h"
#include "platform/linux/ffmpeg.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <deque>
#include <optional>

namespace rerovo_vuz::platform {
namespace {

constexpr AVRational kTickLength{1, Ticks::period::den};
constexpr float kFullScale = 32768;
/// Less than this is jitter. More means that sound was lost, or that the device's clock has drifted from ours.
constexpr auto kLargestSlip = 30ms;
/// The silence for a long gap is spread over the inputs that follow. All at once, it would keep them waiting until
/// their queue overflowed.
constexpr int kMostExtraFramesPerInput = 8;

/// FFmpeg wants planar floats in frames of one size, so the input waits here until a frame is full.
class FfmpegAacEncoder final : public AacEncoder {
public:
    Status open(AacFormat& format)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec)
            return status::kCodecNotFound;
        m_context.reset(avcodec_alloc_context3(codec));
        if (!m_context || !m_frame || !m_packet)
            return status::kOutOfMemory;

        m_channels = format.channels;
        m_context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_context->sample_rate = static_cast<int>(format.sampleRate);
        m_context->time_base = {1, m_context->sample_rate};
        m_context->bit_rate = std::int64_t{format.bytesPerSecond} * 8;
        m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        m_context->log_level_offset = AV_LOG_DEBUG - AV_LOG_INFO;
        av_channel_layout_default(&m_context->ch_layout, static_cast<int>(format.channels));
        // At our bit rates it is as good as the default search, for a fraction of the time.
        av_opt_set(m_context->priv_data, "aac_coder", "fast", 0);
        if (avcodec_open2(m_context.get(), codec, nullptr) < 0)
            return status::kInvalidMediaType;
        format.audioSpecificConfig.assign(m_context->extradata, m_context->extradata + m_context->extradata_size);

        m_frame->format = m_context->sample_fmt;
        m_frame->nb_samples = m_context->frame_size;
        av_channel_layout_default(&m_frame->ch_layout, static_cast<int>(format.channels));
        return statusFromFfmpeg(av_frame_get_buffer(m_frame.get(), 0));
    }

    Status processInput(const PcmSample& sample) override
    {
        if (m_draining)
            return status::kNotAccepting;

        const std::int64_t position = av_rescale_q(sample.time.count(), kTickLength, m_context->time_base);
        if (!m_position)
            m_position = position;
        auto first = sample.values.begin();

        // The track has no gaps, so the only way to stay in step is to add silence or to leave sound out.
        const std::int64_t slip = position - (*m_position + waitingFrames());
        if (std::abs(slip) > framesInDuration(kLargestSlip, m_context->sample_rate))
            m_slipping = true;
        if (m_slipping && slip > 0)
            m_waiting.resize(m_waiting.size() + slip * m_channels);
        else if (m_slipping)
            first += std::min(-slip * m_channels, std::ssize(sample.values));
        m_slipping = m_slipping && first == sample.values.end();

        m_waiting.insert(m_waiting.end(), first, sample.values.end());
        m_framesAllowed = std::ssize(sample.values) / m_channels / m_context->frame_size + kMostExtraFramesPerInput;
        return status::kOk;
    }

    Status processOutput(EncodedSample& sample) override
    {
        int result = 0;
        while ((result = avcodec_receive_packet(m_context.get(), m_packet.get())) == AVERROR(EAGAIN)) {
            if (const Status sent = sendFrame(); sent.failed())
                return sent;
        }
        if (result < 0)
            return result == AVERROR_EOF ? status::kNeedMoreInput : statusFromFfmpeg(result);

        const auto ticks = [&](std::int64_t frames) {
            return Ticks(av_rescale_q(frames, m_context->time_base, kTickLength));
        };
        sample = {{m_packet->data, m_packet->data + m_packet->size}, ticks(m_packet->pts), ticks(m_packet->duration)};
        av_packet_unref(m_packet.get());
        return status::kOk;
    }

    Status beginDrain() override
    {
        m_draining = true;
        return status::kOk;
    }

private:
    std::int64_t waitingFrames() const { return std::ssize(m_waiting) / m_channels; }

    Status sendFrame()
    {
        const std::int64_t frames = std::min<std::int64_t>(waitingFrames(), m_context->frame_size);
        if (!m_draining && (frames < m_context->frame_size || m_framesAllowed <= 0))
            return status::kNeedMoreInput;
        if (frames == 0)
            return statusFromFfmpeg(avcodec_send_frame(m_context.get(), nullptr));
        if (const int result = av_frame_make_writable(m_frame.get()); result < 0)
            return statusFromFfmpeg(result);

        for (std::int64_t channel = 0; channel < m_channels; ++channel) {
            auto* plane = reinterpret_cast<float*>(m_frame->data[channel]);
            for (std::int64_t frame = 0; frame < frames; ++frame)
                plane[frame] = static_cast<float>(m_waiting[frame * m_channels + channel]) / kFullScale;
        }
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + frames * m_channels);
        --m_framesAllowed;
        m_frame->nb_samples = static_cast<int>(frames);
        m_frame->pts = m_position.value_or(0);
        m_position = m_frame->pts + frames;
        return statusFromFfmpeg(avcodec_send_frame(m_context.get(), m_frame.get()));
    }

    CodecContextPointer m_context;
    FramePointer m_frame{av_frame_alloc()};
    PacketPointer m_packet{av_packet_alloc()};
    std::int64_t m_channels = 0;

    std::deque<std::int16_t> m_waiting;
    /// Whole AAC frames that may be encoded before the next input.
    std::int64_t m_framesAllowed = 0;
    /// Of the first waiting frame on the track.
    std::optional<std::int64_t> m_position;
    /// A slip that has not been made up for in full.
    bool m_slipping = false;
    bool m_draining = false;
};

class FfmpegAacEncoders final : public AacEncoders {
public:
    Status open(AacFormat& format, std::unique_ptr<AacEncoder>& encoder) override
    {
        auto made = std::make_unique<FfmpegAacEncoder>();
        const Status result = made->open(format);
        if (result.succeeded())
            encoder = std::move(made);
        return result;
    }
};

} // namespace

Port<AacEncoders>& aacEncoders()
{
    static Immortal<Port<AacEncoders>> port(std::make_shared<FfmpegAacEncoders>());
    return *port;
}

} // namespace rerovo_vuz::platform
