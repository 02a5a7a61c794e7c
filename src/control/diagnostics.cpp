#include "control/diagnostics.h"

#include "base/logging.h"

#include <atomic>
#include <utility>

namespace rerovo_vuz {
namespace {

std::atomic<bool> enabled = false;
thread_local bool threadDiagnosticsQuiet = false;

} // namespace

void enablePrivateProtocolDiagnostics()
{
    enabled = true;
}

bool privateProtocolDiagnosticsEnabled()
{
    return enabled;
}

void privateProtocolDiagnosticsLog(const std::string& line)
{
    if (enabled)
        logMessage(LogLevel::Debug, line);
}

const void* moduleIdentity()
{
    return &enabled;
}

QuietDiagnostics::QuietDiagnostics()
    : m_previous(std::exchange(threadDiagnosticsQuiet, true))
{
}

QuietDiagnostics::~QuietDiagnostics()
{
    threadDiagnosticsQuiet = m_previous;
}

bool QuietDiagnostics::onThisThread()
{
    return threadDiagnosticsQuiet;
}

} // namespace rerovo_vuz
