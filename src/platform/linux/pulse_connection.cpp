/*
 * Talks to the PulseAudio server without a thread of its own: requests are sent, and runUntil()
 * then turns the main loop until the answer, an error, a stop or the deadline. Callbacks therefore
 * run only inside those calls, on the caller's thread, and may write to the caller's variables. A
 * recording shares its connection and goes through open(), start(), then wait() and take() in
 * turn. Failures of the server are read from the context by lastError().
 */
#include "platform/linux/pulse_connection.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

constexpr const char* kClientName = "rerovo_vuz";
/// Left to itself, the server would send two seconds at a time.
constexpr std::chrono::microseconds kFragmentLength = 10ms;
constexpr std::chrono::microseconds kBufferLength = 5s;

// Called once for each source and a last time without info, to mark the end of the list. A source
// without ports, or whose port can't tell, counts as plugged in.
void collectSource(pa_context*, const pa_source_info* info, int, void* sources)
{
    if (!info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    const char* sysfsPath = pa_proplist_gets(info->proplist, "sysfs.path");
    static_cast<std::vector<PulseSource>*>(sources)->push_back({
        .name = info->name,
        .description = info->description ? info->description : "",
        .sysfsPath = sysfsPath ? sysfsPath : "",
        .pluggedIn = !info->active_port || info->active_port->available != PA_PORT_AVAILABLE_NO,
        .spec = info->sample_spec,
        .channelMap = info->channel_map,
    });
}

void noteDefaultSource(pa_context*, const pa_server_info* info, void* name)
{
    if (info && info->default_source_name)
        *static_cast<std::string*>(name) = info->default_source_name;
}

} // namespace

// Without a loop there is no context either, so connect() needs to check only the context. The
// loop has to be declared before the context, which is made from it.
PulseConnection::PulseConnection(std::stop_token stop)
    : m_stop(std::move(stop))
    , m_loop(pa_mainloop_new())
    , m_context(m_loop ? pa_context_new(pa_mainloop_get_api(m_loop), kClientName) : nullptr)
{
}

PulseConnection::~PulseConnection()
{
    if (m_context) {
        // The context works through the loop's functions, so it goes first.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_mainloop_free(m_loop);
}

Status PulseConnection::connect()
{
    if (!m_context)
        return status::kOutOfMemory;
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return lastError();
    // The call above only begins to connect. A refusal shows as a bad context state, which ends
    // runUntil() with the server's error.
    return runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
}

Status PulseConnection::listSources(std::vector<PulseSource>& sources)
{
    return finish(pa_context_get_source_info_list(m_context, collectSource, &sources));
}

Status PulseConnection::findSource(const std::string& name, PulseSource& source)
{
    // Not by asking for the name: the server would also take a number, or a word for its default, as one.
    std::vector<PulseSource> sources;
    if (const Status result = listSources(sources); result.failed())
        return result;
    const auto found = std::ranges::find(sources, name, &PulseSource::name);
    if (found == sources.end())
        return status::kElementNotFound;
    source = *found;
    return status::kOk;
}

Status PulseConnection::findDefaultSource(PulseSource& source)
{
    std::string name;
    const Status result = finish(pa_context_get_server_info(m_context, noteDefaultSource, &name));
    return result.failed() ? result : findSource(name, source);
}

// The condition is tested first, so one that already holds gives kOk even after a stop or with no
// time left.
Status PulseConnection::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    using namespace std::chrono;

    // Runs on whichever thread requests the stop, and does no more than interrupt the poll. Its
    // destructor waits for a running callback, so the loop is not touched after this method
    // returns.
    const std::stop_callback wake(m_stop, [this] { pa_mainloop_wakeup(m_loop); });
    const auto deadline = steady_clock::now() + timeout;
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            return lastError();
        // Rounded up, so that 400 ns left become 1 µs rather than an early timeout. The rest must
        // fit an int of microseconds, about 35 minutes.
        const auto left = ceil<microseconds>(deadline - steady_clock::now());
        if (left <= 0us)
            return status::kTimeout;

        if (pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0)
            return status::kFail;
        // Preparing forgets earlier wake-ups.
        if (m_stop.stop_requested())
            pa_mainloop_wakeup(m_loop);
        if (pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
            return status::kFail;
        // Checked before the condition is tested again: when both come in one turn, the stop wins.
        if (m_stop.stop_requested())
            return status::kAborted;
    }
    return status::kOk;
}

void PulseConnection::catchUp()
{
    // Does not block: it ends when a turn had nothing to dispatch, or failed.
    while (pa_mainloop_iterate(m_loop, 0, nullptr) > 0) {}
}

// Takes over the caller's reference. A null operation means that the request could not be sent.
Status PulseConnection::finish(pa_operation* operation)
{
    if (!operation)
        return lastError();
    const Status result = runUntil([&] { return pa_operation_get_state(operation) == PA_OPERATION_DONE; });
    // Its callback must not run later, when what it writes to is gone.
    if (result.failed())
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return result;
}

Status PulseConnection::lastError() const
{
    // A missing server and a missing source give the same status. With no error recorded the
    // result is kFail, so this never reports success.
    switch (pa_context_errno(m_context)) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return status::kAccessDenied;
    case PA_ERR_BUSY:
        return status::kAudioDeviceInUse;
    case PA_ERR_NOTSUPPORTED:
        return status::kAudioFormatUnsupported;
    case PA_ERR_NOENTITY:
    case PA_ERR_CONNECTIONREFUSED:
        return status::kElementNotFound;
    case PA_ERR_KILLED:
    case PA_ERR_CONNECTIONTERMINATED:
        return status::kAudioDeviceInvalidated;
    case PA_ERR_TIMEOUT:
        return status::kTimeout;
    default:
        return status::kFail;
    }
}

PulseRecording::PulseRecording(std::shared_ptr<PulseConnection> connection)
    : m_connection(std::move(connection))
{
}

PulseRecording::~PulseRecording()
{
    // The stream belongs to the context, which m_connection keeps alive until this body is done.
    if (m_stream) {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
}

Status PulseRecording::open(const PulseSource& source, const PcmFormat& format)
{
    const pa_sample_spec spec{format.encoding == SampleEncoding::Float ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE,
                              format.sampleRate, static_cast<std::uint8_t>(format.channels)};
    // With the source's own map the channels come in the source's order, unmixed.
    const pa_channel_map* map = spec.channels == source.spec.channels ? &source.channelMap : nullptr;
    m_stream = pa_stream_new(m_connection->context(), "Recording", &spec, map);
    if (!m_stream)
        return m_connection->lastError();

    const auto bytesIn = [&](std::chrono::microseconds length) {
        return static_cast<std::uint32_t>(pa_usec_to_bytes(length.count(), &spec));
    };
    // For 48000 Hz, two channels and floats, a frame has 8 bytes: 10 ms are 3840 bytes and 5 s are
    // 1920000. The attributes left at zero matter only for playback.
    const pa_buffer_attr buffer{.maxlength = bytesIn(kBufferLength), .fragsize = bytesIn(kFragmentLength)};
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, source.name.c_str(), &buffer, flags) < 0)
        return m_connection->lastError();

    // Waiting for PA_STREAM_READY instead would let a refused stream use up the whole timeout,
    // since the context itself stays good.
    const Status result =
        m_connection->runUntil([this] { return pa_stream_get_state(m_stream) != PA_STREAM_CREATING; });
    return result.succeeded() && hasEnded() ? m_connection->lastError() : result;
}

std::uint32_t PulseRecording::bufferFrames() const
{
    const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(m_stream);
    const std::size_t frameBytes = pa_frame_size(pa_stream_get_sample_spec(m_stream));
    // Uses the size the server granted, which may differ from the one requested: 1920000 bytes of
    // 8-byte frames are 240000 frames.
    return buffer ? static_cast<std::uint32_t>(buffer->maxlength / frameBytes) : 0;
}

Status PulseRecording::start()
{
    return m_connection->finish(pa_stream_cork(m_stream, 0, nullptr, nullptr));
}

Status PulseRecording::wait(std::chrono::milliseconds timeout)
{
    const Status result =
        m_connection->runUntil([this] { return hasEnded() || pa_stream_readable_size(m_stream) > 0; }, timeout);
    // Silence on the line is no error; take() then leaves its bytes empty.
    return result == status::kTimeout ? status::kOk : result;
}

Status PulseRecording::take(std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    // Brings in new sound and the current stream state, so the check below sees an end that has
    // already been announced.
    m_connection->catchUp();
    if (hasEnded())
        return status::kAudioDeviceInvalidated;

    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(m_stream, &data, &size) < 0)
            return m_connection->lastError();
        // An empty buffer has nothing to drop.
        if (size == 0)
            return status::kOk;

        // A hole has a size, but no data.
        bytes.resize(bytes.size() + size);
        // Without data the new bytes keep the zeros from resize(), so a hole becomes silence of
        // its own length and later sound keeps its place.
        if (data)
            std::copy_n(static_cast<const std::uint8_t*>(data), size, bytes.data() + bytes.size() - size);
        // Needed for holes too: until it is dropped, peeking gives the same fragment again.
        pa_stream_drop(m_stream);
    }
}

bool PulseRecording::hasEnded() const
{
    // Also true while the stream is still being created, so it tells an end only once open() has
    // waited.
    return pa_stream_get_state(m_stream) != PA_STREAM_READY;
}

} // namespace rerovo_vuz::platform
