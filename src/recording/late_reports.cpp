#include "recording/late_reports.h"

#include <algorithm>

namespace rerovo_vuz {

LateReports::LateReports(Warning warning)
    : m_warning(std::move(warning))
{
}

void LateReports::warn(std::uint64_t take, const std::string& code, const std::string& path, const std::string& message)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        // The take's end is reported by threads that never wait for a file, within the stop's deadline.
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closed || m_lastReportedTake >= take; });
        if (m_closed || !m_warning)
            return;
        m_reporting.push_back(self);
    }
    // Without the lock: the host may do anything in its slot, even close this.
    const auto done = [&] {
        const std::lock_guard lock(m_mutex);
        m_reporting.erase(std::ranges::find(m_reporting, self));
        m_changed.notify_all();
    };
    try {
        m_warning(code, path, message);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void LateReports::takeReported(std::uint64_t take)
{
    const std::lock_guard lock(m_mutex);
    m_lastReportedTake = std::max(m_lastReportedTake, take);
    m_changed.notify_all();
}

void LateReports::close()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return std::ranges::all_of(m_reporting, [&](const auto& id) { return id == self; }); });
}

} // namespace rerovo_vuz
