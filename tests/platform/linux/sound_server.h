#pragma once

#include "base/clock.h"

#include <gtest/gtest.h>

#include <csignal>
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

    /// A mono source at 44.1 kHz, with a tone of amplitude 0.5.
    static void addTone(const std::string& name, int hertz)
    {
        pactl("load-module module-sine-source rate=44100 source_name=" + name + " frequency=" + std::to_string(hertz));
    }

    static void removeTones() { pactl("unload-module module-sine-source"); }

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
};

} // namespace rerovo_vuz::test
