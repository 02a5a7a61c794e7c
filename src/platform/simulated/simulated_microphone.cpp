/*
 * Synthesises microphone sound from a function of time and serves it through two interfaces,
 * Client and Reader, both of which pull packets from a Capture. A Capture turns elapsed
 * steady-clock time into a frame range and renders that range only when asked, so no thread runs
 * here. Shared settings live in m_state: they are edited through change(), which locks and wakes
 * the waiters, and are read under the same lock. Opening first asks admit(); a Capture then
 * registers itself in m_state, waits for its next packet time, and takes what has built up since
 * its last packet.
 */
#include "platform/simulated/simulated_microphone.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

namespace rerovo_vuz::simulation {

using namespace platform;

namespace {

constexpr auto kPacketLength = 10ms;

/// The sample as it lies in the low bytes of a little-endian word.
std::uint32_t encode(double value, const PcmFormat& format)
{
    // A float sample is neither scaled nor clamped, while an integer one is held to its range.
    if (format.encoding == SampleEncoding::Float)
        return std::bit_cast<std::uint32_t>(static_cast<float>(value));
    // With 16 bits fullScale is 32768, so 0.5 becomes 16384 and 1.0 is clamped to 32767, since the
    // positive side is one step shorter than the negative.
    const double fullScale = std::ldexp(1.0, static_cast<int>(format.bitsPerSample) - 1);
    const auto level = std::llround(std::clamp(value * fullScale, -fullScale, fullScale - 1));
    // Eight-bit PCM is unsigned with silence at 128, so 0.5 gives 64 + 128 = 192. Wider negative
    // levels wrap to two's complement, whose low bytes are what render() copies.
    return static_cast<std::uint32_t>(format.bitsPerSample == 8 ? level + 128 : level);
}

} // namespace

/// One listener's place in the microphone's sound. The microphone's lock guards it.
class SimulatedMicrophone::Capture {
public:
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::int64_t position = 0;
        std::uint32_t frames = 0;
        Ticks time{};
    };

    Capture(std::shared_ptr<SimulatedMicrophone> microphone, const PcmFormat& format, std::stop_token stop)
        : m_microphone(std::move(microphone))
        , m_format(format)
        , m_stop(std::move(stop))
    {
        // The state keeps this object's raw address, so a capture must stay where it was built;
        // both owners construct theirs in place with emplace().
        m_microphone->change([this](State& state) {
            m_unplugCount = state.unplugCount;
            state.captures.push_back(this);
        });
    }

    ~Capture()
    {
        // Removal happens under the lock, so isCaughtUp() cannot be looking at this capture while
        // it goes away.
        m_microphone->change([this](State& state) { std::erase(state.captures, this); });
    }

    /// Wants the lock held.
    bool hasPacket() const { return !m_microphone->m_state.stalled && steadyClock().now() >= m_nextPacket; }

    void wait(Clock::Duration timeout)
    {
        // Must come before the lock: if a stop is already requested, the callback runs right here
        // and change() takes the same mutex. On return the lock is released first, which lets a
        // callback running on another thread finish while this destructor waits for it. The empty
        // edit serves only to notify.
        const std::stop_callback wake(m_stop, [this] { m_microphone->change([](State&) {}); });
        std::unique_lock lock(m_microphone->m_mutex);
        const Clock::TimePoint limit = steadyClock().now() + timeout;
        // While stalled, m_nextPacket may already have passed; as the deadline it would end the
        // wait at once and leave the caller spinning, so only the timeout counts then.
        steadyClock().waitUntil(m_microphone->m_changed, lock,
                                m_microphone->m_state.stalled ? limit : std::min(limit, m_nextPacket),
                                [this] { return m_stop.stop_requested() || isLost() || hasPacket(); });
    }

    /// Leaves no frames in the packet when none is ready.
    Status take(Packet& packet)
    {
        // Loss is tested before readiness, so an unplug is reported even while the microphone is
        // stalled.
        const std::lock_guard lock(m_microphone->m_mutex);
        packet.frames = 0;
        if (isLost())
            return status::kAudioDeviceInvalidated;
        if (!hasPacket())
            return status::kOk;

        const Clock::TimePoint now = steadyClock().now();
        // Stays on the 10 ms grid that began at m_start: a call 23 ms after the start sets the
        // next packet for 30 ms, not 33.
        m_nextPacket = now + kPacketLength - (now - m_start) % kPacketLength;
        // The packet covers everything since the previous one, so a late caller gets one long
        // packet and no gap. At 48,000 Hz a first call after 23 ms takes frames 0 to 1103, and the
        // next packet begins at 1104.
        packet.position = std::exchange(m_position, framesInDuration(now - m_start, m_format.sampleRate));
        packet.frames = static_cast<std::uint32_t>(m_position - packet.position);
        // Computed from the start and the frame position instead of adding up packet lengths, so
        // rounding does not accumulate.
        packet.time = std::chrono::duration_cast<Ticks>(m_start.time_since_epoch())
                    + durationOfFrames<Ticks>(packet.position, m_format.sampleRate);
        render(packet);
        return status::kOk;
    }

private:
    bool isLost() const { return m_microphone->m_state.unplugCount != m_unplugCount; }

    // Runs with the microphone's lock held, and so does the sound function; a sound that calls a
    // locking method of the same microphone would deadlock.
    void render(Packet& packet) const
    {
        const std::size_t sampleBytes = m_format.bitsPerSample / 8;
        // Frames are placed in absolute steady-clock time, so captures started at different
        // moments hear the same sound at the same moment.
        const double start = std::chrono::duration<double>(m_start.time_since_epoch()).count();
        packet.bytes.resize(std::size_t{packet.frames} * m_format.blockAlign);

        std::uint8_t* next = packet.bytes.data();
        for (std::int64_t frame = packet.position; frame < m_position; ++frame) {
            const double seconds = start + static_cast<double>(frame) / m_format.sampleRate;
            const std::uint32_t sample = encode(m_microphone->m_state.sound(seconds), m_format);
            for (std::uint32_t channel = 0; channel < m_format.channels; ++channel, next += sampleBytes)
                std::memcpy(next, &sample, sampleBytes);
        }
    }

    const std::shared_ptr<SimulatedMicrophone> m_microphone;
    const PcmFormat m_format;
    const std::stop_token m_stop;
    // Declared before m_nextPacket, whose initializer reads it.
    const Clock::TimePoint m_start = steadyClock().now();
    Clock::TimePoint m_nextPacket = m_start + kPacketLength;
    std::int64_t m_position = 0;
    int m_unplugCount = 0;
};

class SimulatedMicrophone::Client final : public AudioClient {
public:
    Client(std::shared_ptr<SimulatedMicrophone> microphone, std::stop_token stop)
        : m_microphone(std::move(microphone))
        , m_stop(std::move(stop))
    {
    }

    Status mixFormat(PcmFormat& format) override
    {
        format = m_microphone->model().format;
        return status::kOk;
    }

    Status initialize(std::uint32_t& bufferFrames) override
    {
        // Five seconds' worth of frames, 240,000 at 48,000 Hz.
        bufferFrames = 5 * m_microphone->model().format.sampleRate;
        return status::kOk;
    }

    Status start() override
    {
        // Starting again replaces the previous capture and counts from frame zero. The capture
        // notes the unplug count before admit() is asked, so an unplug in between fails here, and
        // a later one shows up in take().
        m_capture.emplace(m_microphone, m_microphone->model().format, m_stop);
        return m_microphone->admit();
    }

    Status waitForPacket(std::chrono::milliseconds timeout) override
    {
        // Throws std::bad_optional_access if start() has not run. A timeout, a stop and a loss all
        // return kOk here; nextPacket() is what reports the loss.
        m_capture.value().wait(timeout);
        return status::kOk;
    }

    Status nextPacket(std::optional<AudioPacket>& packet) override
    {
        // The packet handed out is given the address of m_packet's bytes, which the next call
        // overwrites.
        const Status result = m_capture.value().take(m_packet);
        packet.reset();
        if (m_packet.frames > 0)
            packet = {m_packet.bytes.data(), m_packet.frames, static_cast<std::uint64_t>(m_packet.position),
                      m_packet.time};
        return result;
    }

    // Nothing to give back, since take() has already moved the position on.
    Status releasePacket(std::uint32_t) override { return status::kOk; }

private:
    const std::shared_ptr<SimulatedMicrophone> m_microphone;
    const std::stop_token m_stop;
    std::optional<Capture> m_capture;
    Capture::Packet m_packet;
};

class SimulatedMicrophone::Reader final : public MicrophoneReader {
public:
    explicit Reader(std::shared_ptr<SimulatedMicrophone> microphone)
        : m_microphone(std::move(microphone))
    {
    }

    /// Like a system's converter, it changes the rate only where it has to, and makes up no channel.
    Status setFormat(const PcmFormat& format) override
    {
        const PcmFormat& own = m_microphone->model().format;
        // A 48,000 Hz stereo model accepts 48,000 Hz mono but refuses 44,100 Hz; a 16,000 Hz model
        // lets the rate be chosen freely.
        const bool keepsItsRate = own.sampleRate == 44'100 || own.sampleRate == 48'000;
        if (format.channels > own.channels || (keepsItsRate && format.sampleRate != own.sampleRate))
            return status::kInvalidMediaType;
        // The capture copies the format when the first read() creates it, so this has to be
        // settled before then.
        m_format = format;
        return status::kOk;
    }

    Status setAnyPcmFormat() override { return status::kOk; }

    Status currentFormat(PcmFormat& format) override
    {
        format = m_format;
        return status::kOk;
    }

    MicrophoneRead read() override
    {
        // Capturing begins with the first read, not when the reader is opened, so earlier sound is
        // not delivered.
        if (!m_capture)
            m_capture.emplace(m_microphone, m_format, m_cancellation.get_token());
        m_capture->wait(100ms);
        // The lock lasts only for this if statement; take() below locks the same mutex itself. The
        // end of the stream wins over frames that are still waiting.
        if (const std::lock_guard lock(m_microphone->m_mutex); m_microphone->m_state.ended)
            return {.endOfStream = true};

        Capture::Packet packet;
        // A wait that ended without a packet gives kOk and no sample, which is not the end of the
        // stream.
        if (const Status result = m_capture->take(packet); result.failed() || packet.frames == 0)
            return {result};
        PcmSample sample{std::vector<std::int16_t>(std::size_t{packet.frames} * m_format.channels), packet.time,
                         durationOfFrames<Ticks>(packet.frames, m_format.sampleRate)};
        std::memcpy(sample.values.data(), packet.bytes.data(), packet.bytes.size());
        return {.sample = std::move(sample)};
    }

    Status cancel() override
    {
        // The request cannot be withdrawn, so later reads no longer wait either.
        m_cancellation.request_stop();
        return status::kOk;
    }

private:
    const std::shared_ptr<SimulatedMicrophone> m_microphone;
    // Declared after m_microphone, because its initializer asks the model for the rate and channel
    // count.
    PcmFormat m_format =
        PcmFormat::integer(m_microphone->model().format.sampleRate, m_microphone->model().format.channels);
    std::stop_source m_cancellation;
    std::optional<Capture> m_capture;
};

SimulatedMicrophone::SimulatedMicrophone(MicrophoneModel model)
    : m_model(std::move(model))
{
    play([amplitude = m_model.amplitude, hertz = m_model.toneHz](double seconds) {
        // Only the fraction of a cycle goes into the sine, since the rounding error of pi would
        // otherwise grow with the clock: 440 Hz at 2.50125 s is 1100.55 cycles, of which 0.55 is
        // used.
        const double cycles = hertz * seconds;
        return amplitude * std::sin(2 * std::numbers::pi * (cycles - std::floor(cycles)));
    });
}

// The edit runs with the lock held, so it must not call a method that locks. Waking everyone on
// every change lets a waiting capture notice an unplug or the end of a stall.
void SimulatedMicrophone::change(const std::function<void(State&)>& edit)
{
    const std::lock_guard lock(m_mutex);
    edit(m_state);
    m_changed.notify_all();
}

void SimulatedMicrophone::play(Sound sound)
{
    change([&](State& state) { state.sound = std::move(sound); });
}

void SimulatedMicrophone::plug()
{
    change([](State& state) { state.pluggedIn = true; });
}

void SimulatedMicrophone::unplug()
{
    change([](State& state) {
        state.pluggedIn = false;
        // Plugging in again does not lower the count, so a capture that noted 0 stays lost once it
        // is 1.
        ++state.unplugCount;
    });
}

void SimulatedMicrophone::setDisabled(bool disabled)
{
    change([&](State& state) { state.disabled = disabled; });
}

void SimulatedMicrophone::refuse(Status status)
{
    change([&](State& state) { state.refusal = status; });
}

void SimulatedMicrophone::setStalled(bool stalled)
{
    change([&](State& state) { state.stalled = stalled; });
}

void SimulatedMicrophone::endStream()
{
    change([](State& state) { state.ended = true; });
}

bool SimulatedMicrophone::isPluggedIn() const
{
    const std::lock_guard lock(m_mutex);
    return m_state.pluggedIn;
}

bool SimulatedMicrophone::isCapturing() const
{
    const std::lock_guard lock(m_mutex);
    return !m_state.captures.empty();
}

// Also true when nobody is capturing, and while stalled, as hasPacket() is then false.
bool SimulatedMicrophone::isCaughtUp() const
{
    const std::lock_guard lock(m_mutex);
    return std::ranges::none_of(m_state.captures, &Capture::hasPacket);
}

AudioEndpointInfo SimulatedMicrophone::info() const
{
    const std::lock_guard lock(m_mutex);
    return {m_model.endpointId, m_model.name, m_model.cameraId, !m_state.disabled};
}

// Being unplugged or disabled takes precedence over the status set by refuse().
Status SimulatedMicrophone::admit() const
{
    const std::lock_guard lock(m_mutex);
    return m_state.pluggedIn && !m_state.disabled ? m_state.refusal : status::kAudioDeviceInvalidated;
}

// On failure `client` is left untouched. The microphone must be owned by a shared_ptr, or
// shared_from_this() throws.
Status SimulatedMicrophone::openClient(std::stop_token stop, std::unique_ptr<AudioClient>& client)
{
    const Status result = admit();
    if (result.succeeded())
        client = std::make_unique<Client>(shared_from_this(), std::move(stop));
    return result;
}

Status SimulatedMicrophone::openReader(std::unique_ptr<MicrophoneReader>& reader)
{
    const Status result = admit();
    if (result.succeeded())
        reader = std::make_unique<Reader>(shared_from_this());
    return result;
}

} // namespace rerovo_vuz::simulation
