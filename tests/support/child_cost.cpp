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
[[noreturn]] void measureAndExit(const std::function<void()>& before, const std::function<void()>& measured, int pipe)
{
    before();
    // Memory that is free but still resident would be used again without growing what the child holds.
    malloc_trim(0);
    const std::int64_t resident = statusBytes("VmRSS:");
    // Brings the peak down to what the child holds now.
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    const auto start = processCpuTime();
    measured();
    ChildCost cost;
    cost.processor = processCpuTime() - start;
    const std::int64_t peak = statusBytes("VmHWM:");
    cost.memoryGrowth = reset && resident >= 0 && peak >= 0 ? peak - resident : -1;
    const bool written = write(pipe, &cost, sizeof cost) == sizeof cost;
    _exit(written ? 0 : 1);
}

} // namespace

ChildCost costInChild(const std::function<void()>& before, const std::function<void()>& measured)
{
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0)
        measureAndExit(before, measured, pipe[1]);
    close(pipe[1]);
    ChildCost cost;
    if (child < 0 || read(pipe[0], &cost, sizeof cost) != sizeof cost)
        cost = {};
    close(pipe[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return cost;
}

ChildCost leastCostInChild(const std::function<void()>& before, const std::function<void()>& measured, int tries)
{
    ChildCost least = costInChild(before, measured);
    for (int attempt = 1; attempt < tries && least.measured(); ++attempt) {
        const ChildCost cost = costInChild(before, measured);
        if (!cost.measured())
            return cost;
        least.processor = std::min(least.processor, cost.processor);
        least.memoryGrowth = std::min(least.memoryGrowth, cost.memoryGrowth);
    }
    return least;
}

} // namespace rerovo_vuz::test
