#pragma once

#include "audio/audio_session.h"
#include "audio/stop_signal.h"
#include "platform/thread_slot.h"

#include <atomic>

namespace rerovo_vuz::recording {

/// One thread for each input of a session, which captures it, and keeps trying for as long as it cannot.
/// The threads only borrow this object and the session. Any thread but those.
class WindowsSelectedAudioCapture {
public:
    explicit WindowsSelectedAudioCapture(AudioRecordingSession& session);
    ~WindowsSelectedAudioCapture();

    /// Throws std::system_error when there is no thread to be had; the lanes before that one go on.
    void start();
    void signalStop() { m_stop.request(); }
    /// Once this is false after a stop, the mixer has all the sound that it will get.
    bool isAnyLaneRunning() const { return m_runningLanes > 0; }
    /// Stops the lanes, and waits for them.
    void join();

private:
    void audioCaptureLaneLoop(std::size_t index);
    void attemptCapture(std::size_t index);
    void failProbe(std::size_t index);

    AudioRecordingSession& m_session;
    StopSignal m_stop;
    std::atomic<int> m_runningLanes = 0;
    std::array<platform::ThreadSlot, kMostInputs> m_threads;
};

} // namespace rerovo_vuz::recording
