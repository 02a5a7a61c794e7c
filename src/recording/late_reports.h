#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rerovo_vuz {

/// Tells the host of what a take's file thread did after the take had ended and been reported, from a thread that
/// nobody waits for. A take's report waits until the host has heard how that take ended, so that it never comes
/// first. Once its owner has closed it, it says nothing more, so that no report reaches a host that has gone. Any
/// thread.
class LateReports {
public:
    using Warning = std::function<void(const std::string& code, const std::string& path, const std::string& message)>;

    explicit LateReports(Warning warning);

    /// On behalf of take number `take`, once its end has been reported; nothing once closed.
    void warn(std::uint64_t take, const std::string& code, const std::string& path, const std::string& message);
    /// The end of take number `take` has been reported, and so has that of every earlier take.
    void takeReported(std::uint64_t take);
    /// From now on nothing is said. Waits for the reports that other threads are making, which wait for no file.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_lastReportedTake = 0;
    const Warning m_warning;
    bool m_closed = false;
    /// The threads that are reporting now: a report whose host closes from within it is not waited for.
    std::vector<std::thread::id> m_reporting;
};

} // namespace rerovo_vuz
