/*
 * Carries log lines from the threads that write them to a Python function on the interpreter's
 * main thread. The sink puts each line in a bounded queue and asks the interpreter for a pending
 * call; that call takes a batch out, hands it over line by line, and asks for another call while
 * lines remain. The queue, the count of dropped lines and the scheduled flag are what the two
 * sides share.
 */
#include "log_bridge.h"

#include "base/guarded.h"
#include "base/immortal.h"
#include "base/logging.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <deque>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace rerovo_vuz {
namespace {

constexpr std::size_t kMostPendingLines = 512;
/// A burst of lines must not hold the main thread for long.
constexpr std::size_t kMostLinesPerDrain = 64;

struct PendingPythonLog {
    std::string levelName;
    std::string message;
};

using PendingLines = std::deque<PendingPythonLog>;

Immortal<Guarded<PendingLines>> pendingPythonLogs;
std::atomic<std::uint64_t> droppedPythonLogCount{0};
std::atomic<bool> pythonLogDrainScheduled{false};

bool dispatchLogToCamModule(const PendingPythonLog& line)
{
    if (!Py_IsInitialized())
        return false;

    const py::gil_scoped_acquire interpreterLock;
    // Nothing may escape into the interpreter's C code that runs the pending call. A Python
    // exception arrives here as a std::exception and ends as false, so the caller prints the line
    // to the console instead.
    try {
        const py::object dispatch = py::module_::import("rerovo_vuz.cam").attr("_dispatch_log");
        return dispatch(py::str(line.levelName), py::str(line.message)).cast<bool>();
    } catch (const std::exception& error) {
        writeConsoleLog("ERROR", std::string("rerovo-vuz shared log dispatch failed: ") + error.what());
        return false;
    }
}

std::vector<PendingPythonLog> takeBatch()
{
    std::vector<PendingPythonLog> batch;
    // Reading and zeroing in one step leaves a drop counted meanwhile for the next batch. The
    // warning takes one of the 64 places, so at most 63 queued lines go with it.
    if (const std::uint64_t dropped = droppedPythonLogCount.exchange(0)) {
        batch.push_back({"WARNING", "Dropped " + std::to_string(dropped)
                                        + " rerovo-vuz log messages because the pending queue was full"});
    }
    pendingPythonLogs->with([&](PendingLines& lines) {
        for (; !lines.empty() && batch.size() < kMostLinesPerDrain; lines.pop_front())
            batch.push_back(std::move(lines.front()));
    });
    return batch;
}

bool scheduleDrain();

int drainPendingPythonLogs(void*)
{
    // Cleared before the queue is read, so a line that arrives after the batch is taken can
    // schedule a call of its own.
    pythonLogDrainScheduled = false;
    for (const PendingPythonLog& line : takeBatch()) {
        if (!dispatchLogToCamModule(line))
            writeConsoleLog(line.levelName.c_str(), line.message);
    }
    if (!pendingPythonLogs->with([](const PendingLines& lines) { return lines.empty(); }))
        scheduleDrain();
    return 0;
}

/// False when the interpreter has no room for the call. The next line tries again.
bool scheduleDrain()
{
    if (pythonLogDrainScheduled.exchange(true) || Py_AddPendingCall(drainPendingPythonLogs, nullptr) == 0)
        return true;
    pythonLogDrainScheduled = false;
    return false;
}

bool enqueuePythonLog(const char* levelName, const std::string& message)
{
    if (!Py_IsInitialized())
        return false;

    const bool important = levelName == std::string_view("WARNING") || levelName == std::string_view("ERROR");
    const bool queued = pendingPythonLogs->with([&](PendingLines& lines) {
        if (lines.size() >= kMostPendingLines) {
            ++droppedPythonLogCount;
            if (!important)
                return false;
            // An important line pushes out the oldest one, whatever its level, so the queue stays
            // at 512.
            lines.pop_front();
        }
        lines.push_back({levelName, message});
        return true;
    });
    return !queued || scheduleDrain();
}

} // namespace

void installPythonLogBridge()
{
    setLogSink(enqueuePythonLog);
}

} // namespace rerovo_vuz
