#pragma once

#include <string>

// The trace of camera transactions and orientation polls, for chasing a camera that two programs fight over.

namespace rerovo_vuz {

/// From now on the trace is logged at DEBUG. Nothing turns it off again.
void enablePrivateProtocolDiagnostics();
bool privateProtocolDiagnosticsEnabled();

/// Nothing until the trace is enabled.
void privateProtocolDiagnosticsLog(const std::string& line);

/// Differs between two copies of this library in one process.
const void* moduleIdentity();

/// While one exists, its thread's locks and permits go unreported: a poll every two seconds would drown the rest.
class QuietDiagnostics {
public:
    QuietDiagnostics();
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;
    ~QuietDiagnostics();

    static bool onThisThread();

private:
    const bool m_previous;
};

} // namespace rerovo_vuz
