#include "base/logging.h"

#include "base/clock.h"
#include "base/immortal.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace rerovo_vuz {
namespace {

std::atomic<LogSink> logSink{nullptr};

const char* nameOfLevel(int level)
{
    switch (level) {
    case LogLevel::Debug:
        return "DEBUG";
    case LogLevel::Warning:
        return "WARNING";
    case LogLevel::Error:
        return "ERROR";
    default:
        return "INFO";
    }
}

/// When each throttled line was last written, by its key.
struct LogThrottles {
    std::mutex mutex;
    std::unordered_map<std::string, Clock::TimePoint> lastWritten;
};

LogThrottles& logThrottles()
{
    static Immortal<LogThrottles> throttles;
    return *throttles;
}

bool logThrottleAllows(const std::string& key, long long intervalMs)
{
    if (key.empty() || intervalMs <= 0)
        return true;

    const auto now = steadyClock().now();
    LogThrottles& throttles = logThrottles();
    const std::lock_guard lock(throttles.mutex);
    const auto [entry, isNew] = throttles.lastWritten.try_emplace(key, now);
    if (!isNew && toMilliseconds(now - entry->second) < intervalMs)
        return false;
    entry->second = now;
    return true;
}

} // namespace

void logMessage(int level, const std::string& message)
{
    const char* levelName = nameOfLevel(level);
    const std::string line = message.substr(0, message.find_last_not_of("\r\n") + 1);
    const LogSink sink = logSink.load();
    if (!sink || !sink(levelName, line))
        writeConsoleLog(levelName, line);
}

void logFormat(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatString(format, arguments);
    va_end(arguments);
    logMessage(level, message);
}

bool logThrottled(const std::string& key, long long intervalMs, int level, const char* format, ...)
{
    if (!logThrottleAllows(key, intervalMs))
        return false;

    va_list arguments;
    va_start(arguments, format);
    const std::string message = formatString(format, arguments);
    va_end(arguments);
    logMessage(level, message);
    return true;
}

void forgetLogThrottles()
{
    LogThrottles& throttles = logThrottles();
    const std::lock_guard lock(throttles.mutex);
    throttles.lastWritten.clear();
}

LogSink setLogSink(LogSink sink)
{
    return logSink.exchange(sink);
}

void writeConsoleLog(const char* levelName, const std::string& message)
{
    const std::string_view level = levelName;
    std::FILE* stream = level == "WARNING" || level == "ERROR" ? stderr : stdout;
    // One write, so that the lines of two threads do not interleave.
    const std::string line = "[rerovo-vuz] " + std::string(level) + ' ' + message + '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

} // namespace rerovo_vuz
