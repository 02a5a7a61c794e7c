#pragma once

#include "base/export.h"
#include "base/text.h"

#include <string>

// Any thread may log at any time, also while the process exits. Filtering by level is the host's business.

namespace rerovo_vuz {

/// The numbers of Python's logging module. Any other number is delivered as INFO.
namespace LogLevel {
inline constexpr int Debug = 10;
inline constexpr int Info = 20;
inline constexpr int Warning = 30;
inline constexpr int Error = 40;
} // namespace LogLevel

REROVO_VUZ_EXPORT void logMessage(int level, const std::string& message);
REROVO_VUZ_EXPORT void logFormat(int level, const char* format, ...) REROVO_VUZ_PRINTF(2);

/// Logs at most one line per interval under `key`, which the whole process shares. True when it logged.
REROVO_VUZ_EXPORT bool logThrottled(const std::string& key, long long intervalMs, int level, const char* format, ...)
    REROVO_VUZ_PRINTF(4);

/// Forgets when each throttled line was last written, so that the next line of every key is written. For tests, which
/// share one process and must not keep each other's lines quiet; the library itself never calls it.
REROVO_VUZ_EXPORT void forgetLogThrottles();

/// Takes a line on the thread that logged it and must not block. False sends the line to the console.
using LogSink = bool (*)(const char* levelName, const std::string& message);

/// Null leaves only the console. Returns the previous sink.
REROVO_VUZ_EXPORT LogSink setLogSink(LogSink sink);

/// Warnings and errors go to standard error, the rest to standard output.
REROVO_VUZ_EXPORT void writeConsoleLog(const char* levelName, const std::string& message);

} // namespace rerovo_vuz
