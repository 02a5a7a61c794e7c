#include "support/child_memory.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <string_view>

namespace rerovo_vuz::test {
namespace {

constexpr std::size_t kLongestNote = 200;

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

struct Report {
    std::int64_t growth = -1;
    std::array<char, kLongestNote + 1> note{};
};

} // namespace

ChildMeasurement measureInChild(const std::function<void()>& before, const std::function<std::string()>& measured)
{
    std::array<int, 2> pipe{};
    if (::pipe(pipe.data()) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        before();
        // Memory that is free but still resident would be used again without growing what the child holds.
        malloc_trim(0);
        const std::int64_t resident = statusBytes("VmRSS:");
        // Brings the peak down to what the child holds now.
        const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
        const std::string note = measured();
        const std::int64_t peak = statusBytes("VmHWM:");
        Report report{.growth = reset && resident >= 0 && peak >= 0 ? peak - resident : -1};
        note.copy(report.note.data(), kLongestNote);
        const bool written = write(pipe[1], &report, sizeof report) == sizeof report;
        _exit(written ? 0 : 1);
    }
    close(pipe[1]);
    Report report;
    if (child < 0 || read(pipe[0], &report, sizeof report) != sizeof report)
        report = {};
    close(pipe[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return {.peakGrowth = report.growth, .note = report.note.data()};
}

} // namespace rerovo_vuz::test
