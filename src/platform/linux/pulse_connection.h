#pragma once

#include "platform/audio_endpoints.h"

#include <pulse/pulseaudio.h>

#include <functional>

namespace rerovo_vuz::platform {

/// A source that is a microphone, rather than the monitor of an output.
struct PulseSource {
    std::string name;
    std::string description;
    /// Below /sys; empty for a source without hardware.
    std::string sysfsPath;
    bool pluggedIn = false;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
};

/// A connection to the sound server. It has no thread: things happen only inside its calls, for one thread at a time.
/// Once `stop` is requested, every wait ends with status::kAborted.
class PulseConnection {
public:
    explicit PulseConnection(std::stop_token stop = {});
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection();

    /// Never starts a server: without one it is status::kElementNotFound.
    Status connect();
    Status listSources(std::vector<PulseSource>& sources);
    /// status::kElementNotFound when no microphone has this name.
    Status findSource(const std::string& name, PulseSource& source);
    Status findDefaultSource(PulseSource& source);

    /// Deals with the server's messages until `done()`; status::kTimeout when the time is up before that.
    Status runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kAnswerTimeout);
    /// Deals with the messages that have arrived already.
    void catchUp();
    /// Waits for an operation, and releases it.
    Status finish(pa_operation* operation);
    Status lastError() const;

    pa_context* context() const { return m_context; }

private:
    static constexpr std::chrono::milliseconds kAnswerTimeout = 3s;

    const std::stop_token m_stop;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

/// Records one source, and fails rather than let the server move it to another.
class PulseRecording {
public:
    explicit PulseRecording(std::shared_ptr<PulseConnection> connection);
    PulseRecording(const PulseRecording&) = delete;
    PulseRecording& operator=(const PulseRecording&) = delete;
    ~PulseRecording();

    /// In 16-bit integers or in floats; the server converts.
    Status open(const PulseSource& source, const PcmFormat& format);
    std::uint32_t bufferFrames() const;
    Status start();

    /// Returns when there is sound or an error to take(), or when the time is up.
    Status wait(std::chrono::milliseconds timeout);
    /// Replaces `bytes` with all that has arrived. In one piece, because sound is timed by its arrival: of several
    /// pieces that were fetched at the same moment, all but the last would seem to be late.
    Status take(std::vector<std::uint8_t>& bytes);

private:
    bool hasEnded() const;

    const std::shared_ptr<PulseConnection> m_connection;
    pa_stream* m_stream = nullptr;
};

} // namespace rerovo_vuz::platform
