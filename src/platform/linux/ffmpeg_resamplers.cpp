/*
 * Converts interleaved float audio from one sample rate to another through libswresample, keeping
 * the channel count. The factory opens a resampler before handing it out, so callers only feed it
 * samples and finally drain it. Both paths go through one conversion step that appends to the
 * caller's vector.
 */
#include "base/immortal.h"
#include "platform/linux/ffmpeg.h"
#include "platform/resamplers.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

class FfmpegResampler final : public Resampler {
public:
    Status open(int inputRate, int outputRate, int channels)
    {
        m_channels = static_cast<std::size_t>(channels);
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels);

        SwrContext* context = nullptr;
        const int result = swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_FLT, outputRate, &layout,
                                               AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
        // Ownership is taken before initialisation, so a context that fails to initialise is still
        // freed.
        m_context.reset(context);
        return statusFromFfmpeg(result < 0 ? result : swr_init(context));
    }

    Status process(std::span<const float> samples, std::vector<float>& output) override
    {
        const auto* input = reinterpret_cast<const std::uint8_t*>(samples.data());
        // libswresample counts frames, not single floats: 960 stereo samples are 480 frames.
        return convert(&input, static_cast<int>(samples.size() / m_channels), output);
    }

    // Null input tells swr_convert to flush the samples it still holds back.
    Status drain(std::vector<float>& output) override { return convert(nullptr, 0, output); }

private:
    Status convert(const std::uint8_t* const* input, int frames, std::vector<float>& output)
    {
        // An upper bound that includes samples buffered from earlier calls, so one conversion can
        // take everything.
        const int room = swr_get_out_samples(m_context.get(), frames);
        if (room < 0)
            return statusFromFfmpeg(room);

        const std::size_t before = output.size();
        output.resize(before + room * m_channels);
        auto* end = reinterpret_cast<std::uint8_t*>(output.data() + before);
        const int made = swr_convert(m_context.get(), &end, room, input, frames);
        // Cuts the unused room off: with 100 floats before, stereo, room for 500 frames and 470
        // made, 1100 shrinks to 1040. An error counts as zero frames, which restores the earlier
        // length.
        output.resize(before + std::max(made, 0) * m_channels);
        return statusFromFfmpeg(made);
    }

    std::unique_ptr<SwrContext, SwrDeleter> m_context;
    std::size_t m_channels = 0;
};

class FfmpegResamplers final : public Resamplers {
public:
    Status create(std::uint32_t inputRate, std::uint32_t outputRate, std::uint32_t channels,
                  std::unique_ptr<Resampler>& resampler) override
    {
        auto made = std::make_unique<FfmpegResampler>();
        const Status result =
            made->open(static_cast<int>(inputRate), static_cast<int>(outputRate), static_cast<int>(channels));
        // On failure the caller's pointer stays untouched.
        if (result.succeeded())
            resampler = std::move(made);
        return result;
    }
};

} // namespace

Port<Resamplers>& resamplers()
{
    static Immortal<Port<Resamplers>> port(std::make_shared<FfmpegResamplers>());
    return *port;
}

} // namespace rerovo_vuz::platform
