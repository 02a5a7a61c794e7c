#pragma once

#include "base/status.h"

#include <string>

namespace rerovo_vuz {

/// The logs print these numbers.
enum class RecordingLifecycleState { Idle = 0, Starting = 1, Recording = 2, Stopping = 3 };

/// What the threads of a recording ask of, and tell, the owner of its lifecycle. Call it with no lock held.
class RecordingSupervisor {
public:
    virtual RecordingLifecycleState recordingLifecycle() const = 0;
    /// Of the first failure; empty while all is well.
    virtual std::string recordingFailureText() const = 0;
    bool isRecordingFailed() const { return !recordingFailureText().empty(); }

    virtual void firstVideoSampleWritten() = 0;
    virtual void warnOfOverload() = 0;

    // Without a thread to stop on, these two finalise the recording before they return. So a worker calls them last.
    virtual void stopForOverload() = 0;
    virtual void latchRecordingFailure(const std::string& stage, Status status) = 0;

protected:
    ~RecordingSupervisor() = default;
};

} // namespace rerovo_vuz
