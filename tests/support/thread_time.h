#pragma once

#include <chrono>
#include <ctime>

namespace rerovo_vuz::test {

/// The processor time that the calling thread has used: what a decoder costs the thread that runs it, which a busy
/// machine leaves alone, unlike the time on the wall.
inline std::chrono::nanoseconds threadCpuTime()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

/// The processor time that the whole process has used, so that work a decoder hands to threads of its own counts too.
inline std::chrono::nanoseconds processCpuTime()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace rerovo_vuz::test
