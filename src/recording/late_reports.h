#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rerovo_vuz {

/// Tells the host of what a take's file thread did after the take had ended and been reported, from a thread that
/// nobody waits for. Once its owner has closed it, it says nothing more, so that no report reaches a host that has
/// gone. Any thread.
class LateReports {
public:
    using Warning = std::function<void(const std::string& code, const std::string& path, const std::string& message)>;

    explicit LateReports(Warning warning);

    /// Nothing once closed.
    void warn(const std::string& code, const std::string& path, const std::string& message);
    /// From now on nothing is said. Waits for the reports that other threads are making, which wait for no file.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    const Warning m_warning;
    bool m_closed = false;
    /// The threads that are reporting now: a report whose host closes from within it is not waited for.
    std::vector<std::thread::id> m_reporting;
};

} // namespace rerovo_vuz
