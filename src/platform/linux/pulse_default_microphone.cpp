#include "base/immortal.h"
#include "platform/default_microphone.h"
#include "platform/linux/pulse_connection.h"

#include <cstring>

namespace rerovo_vuz::platform {
namespace {

/// Tells when sound was captured from when it arrives. No sound arrives early, so the promptest of the recent
/// packets is nearest to the truth; the others were held up on the way.
class CaptureClock {
public:
    /// `captured` is the length of all sound so far. Returns the time at which it began.
    Ticks origin(Ticks captured, Ticks arrival)
    {
        const Ticks latest = arrival - captured;
        m_origin = std::min(m_origin, latest);
        if (!m_windowStart)
            m_windowStart = arrival;
        m_windowOrigin = std::min(m_windowOrigin, latest);

        // Forgetting lets it follow a device that is slower than our clock, or has lost sound.
        if (arrival - *m_windowStart >= kWindow) {
            m_origin = std::exchange(m_windowOrigin, Ticks::max());
            m_windowStart.reset();
        }
        return m_origin;
    }

private:
    static constexpr auto kWindow = 2s;

    Ticks m_origin = Ticks::max();
    Ticks m_windowOrigin = Ticks::max();
    std::optional<Ticks> m_windowStart;
};

class PulseMicrophoneReader final : public MicrophoneReader {
public:
    Status open()
    {
        const Status result = m_connection->connect();
        return result.failed() ? result : m_connection->findDefaultSource(m_source);
    }

    Status setFormat(const PcmFormat& format) override
    {
        // The server would oblige, but a second copy of one channel only wastes bits.
        if (format != PcmFormat::integer(format.sampleRate, format.channels)
            || format.channels > m_source.spec.channels)
            return status::kInvalidMediaType;
        m_format = format;
        m_recording.emplace(m_connection);
        return m_recording->open(m_source, format);
    }

    Status setAnyPcmFormat() override
    {
        return setFormat(PcmFormat::integer(m_source.spec.rate, m_source.spec.channels));
    }

    Status currentFormat(PcmFormat& format) override
    {
        format = m_format;
        return m_recording ? status::kOk : status::kNotInitialized;
    }

    MicrophoneRead read() override
    {
        if (!m_recording)
            return {status::kNotInitialized};
        Status result = std::exchange(m_started, true) ? status::kOk : m_recording->start();
        if (result.succeeded())
            result = m_recording->wait(1s);
        if (result.succeeded())
            result = m_recording->take(m_bytes);
        if (result.failed() || m_bytes.empty())
            return {result};
        return {.sample = makeSample()};
    }

    Status cancel() override
    {
        m_cancellation.request_stop();
        return status::kOk;
    }

private:
    PcmSample makeSample()
    {
        const Ticks begin = durationOfFrames<Ticks>(m_frames, m_format.sampleRate);
        m_frames += std::ssize(m_bytes) / m_format.blockAlign;
        const Ticks end = durationOfFrames<Ticks>(m_frames, m_format.sampleRate);

        PcmSample sample{std::vector<std::int16_t>(m_bytes.size() / sizeof(std::int16_t)),
                         m_clock.origin(end, steadyTicks()) + begin, end - begin};
        std::memcpy(sample.values.data(), m_bytes.data(), m_bytes.size());
        return sample;
    }

    std::stop_source m_cancellation;
    const std::shared_ptr<PulseConnection> m_connection = std::make_shared<PulseConnection>(m_cancellation.get_token());
    PulseSource m_source;
    PcmFormat m_format;
    std::optional<PulseRecording> m_recording;
    bool m_started = false;
    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_frames = 0;
    CaptureClock m_clock;
};

class PulseDefaultMicrophone final : public DefaultMicrophone {
public:
    Status open(std::unique_ptr<MicrophoneReader>& reader) override
    {
        auto made = std::make_unique<PulseMicrophoneReader>();
        const Status result = made->open();
        if (result.succeeded())
            reader = std::move(made);
        return result;
    }
};

} // namespace

Port<DefaultMicrophone>& defaultMicrophone()
{
    static Immortal<Port<DefaultMicrophone>> port(std::make_shared<PulseDefaultMicrophone>());
    return *port;
}

} // namespace rerovo_vuz::platform
