#pragma once

#include "base/clock.h"
#include "platform/linux/posix.h"
#include "support/tones.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace rerovo_vuz::test {

/// A PulseAudio server of the test's own, so that its sources never become another test's default microphone.
/// This process talks to it, and to no other, for the life of the object.
class SoundServer {
public:
    SoundServer()
    {
        EXPECT_NE(mkdtemp(m_folder.data()), nullptr);
        if (const char* previous = std::getenv("PULSE_SERVER"))
            m_previous = previous;
        setenv("PULSE_SERVER", ("unix:" + m_folder + "/sound").c_str(), 1);

        const std::string command =
            "cd " + m_folder
            + " && HOME=$PWD XDG_RUNTIME_DIR=$PWD XDG_CONFIG_HOME=$PWD exec pulseaudio -n --exit-idle-time=-1 "
              "--use-pid-file=no --disable-shm=yes --realtime=no --high-priority=no "
              "--load=\"module-native-protocol-unix socket=$PWD/sound auth-anonymous=1\" >log 2>&1";
        if ((m_process = fork()) == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(1);
        }
        while (std::system("pactl info >/dev/null 2>&1") != 0 && waitpid(m_process, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(10ms);
    }

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    ~SoundServer()
    {
        quit();
        std::filesystem::remove_all(m_folder);
        setenv("PULSE_SERVER", m_previous.c_str(), 1);
    }

    /// A mono source at 44.1 kHz, into which a tone of amplitude 0.5 is played in real time. The server's own
    /// generators would not do: they run up to two seconds ahead.
    void addTone(const std::string& name, int hertz)
    {
        const std::string pipe = m_folder + '/' + name;
        pactl("load-module module-pipe-source format=float32le rate=44100 channels=1 source_name=" + name
              + " file=" + pipe);
        m_players.emplace_back([pipe, second = tone(hertz, 0.5, 44'100, 44'100)](const std::stop_token& stop) {
            // As a reader too, so that the server's going away raises no signal.
            const platform::FileDescriptor file(open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t packet = 0; !stop.stop_requested(); ++packet) {
                std::ignore = write(file.get(), &second[packet % 100 * 441], 441 * sizeof(float));
                std::this_thread::sleep_until(start + (packet + 1) * 10ms);
            }
        });
    }

    static void removeTones() { pactl("unload-module module-pipe-source"); }

    static void pactl(const std::string& arguments)
    {
        EXPECT_EQ(std::system(("pactl " + arguments + " >/dev/null").c_str()), 0) << arguments;
    }

    /// It keeps its connections, and answers nothing.
    void hang() const { kill(m_process, SIGSTOP); }

    void quit()
    {
        if (m_process > 0 && kill(m_process, SIGKILL) == 0)
            waitpid(m_process, nullptr, 0);
        m_process = 0;
    }

private:
    /// Not the usual temporary folder: the path of a socket has to be short.
    std::string m_folder = "/tmp/sound.XXXXXX";
    std::string m_previous;
    pid_t m_process = 0;
    std::vector<std::jthread> m_players;
};

} // namespace rerovo_vuz::test
