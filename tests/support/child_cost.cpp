#include "support/child_cost.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

namespace rerovo_vuz::test {
namespace {

constexpr std::size_t kLongestNote = 200;

/// What the child writes back: the cost, and the note as plain characters.
struct Report {
    std::chrono::nanoseconds processor{-1};
    std::int64_t memoryGrowth = -1;
    std::array<char, kLongestNote + 1> note{};
};

/// A line of /proc/self/status, in bytes.
std::int64_t statusBytes(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return std::stoll(line.substr(field.size())) * 1024;
    }
    return -1;
}

std::chrono::nanoseconds processCpuTime()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

/// In the child: runs both, and writes what the second cost to `pipe`.
[[noreturn]] void measureAndExit(const std::function<void()>& before, const std::function<std::string()>& measured,
                                 int pipe)
{
    before();
    // Memory that is free but still resident would be used again without growing what the child holds.
    malloc_trim(0);
    const std::int64_t resident = statusBytes("VmRSS:");
    // Brings the peak down to what the child holds now.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    const auto start = processCpuTime();
    const std::string note = measured();
    Report report{.processor = processCpuTime() - start};
    const std::int64_t peak = statusBytes("VmHWM:");
    report.memoryGrowth = reset && resident >= 0 && peak >= 0 ? peak - resident : -1;
    note.copy(report.note.data(), kLongestNote);
    const bool written = write(pipe, &report, sizeof report) == sizeof report;
    _exit(written ? 0 : 1);
}

} // namespace

ChildCost costInChild(const std::function<void()>& before, const std::function<std::string()>& measured)
{
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
        measureAndExit(before, measured, pipe[1]);
    close(pipe[1]);
    Report report;
    if (child < 0 || read(pipe[0], &report, sizeof report) != sizeof report)
        report = {};
    close(pipe[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return {.processor = report.processor, .memoryGrowth = report.memoryGrowth, .note = report.note.data()};
}

ChildCost leastCostInChild(const std::function<void()>& before, const std::function<void()>& measured, int tries)
{
    const auto silent = [&] {
        measured();
        return std::string();
    };
    ChildCost least = costInChild(before, silent);
    for (int attempt = 1; attempt < tries && least.measured(); ++attempt) {
        const ChildCost cost = costInChild(before, silent);
        if (!cost.measured())
            return cost;
        least.processor = std::min(least.processor, cost.processor);
        least.memoryGrowth = std::min(least.memoryGrowth, cost.memoryGrowth);
    }
    return least;
}

} // namespace rerovo_vuz::test
