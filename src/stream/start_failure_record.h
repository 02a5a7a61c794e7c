#pragma once

#include "base/guarded.h"
#include "camera/start_failure.h"

#include <atomic>

namespace rerovo_vuz {

/// Why a stream's latest start failed. Any thread.
class StartFailureRecord {
public:
    void setStartFailure(CameraStartFailureInfo failure)
    {
        if (failure.category == CameraStartFailureCategory::DeviceBusy)
            m_cameraBusyBlocked = true;
        m_failure.set(std::move(failure));
    }

    /// Leaves the busy flag alone.
    void clearStartFailure() { m_failure.set({}); }
    CameraStartFailureInfo lastStartFailure() const { return m_failure.get(); }

    /// Someone else held the camera at a start, and nothing has shown that to be over.
    bool cameraBusyBlocked() const { return m_cameraBusyBlocked; }
    void clearBusyBlock() { m_cameraBusyBlocked = false; }

private:
    Guarded<CameraStartFailureInfo> m_failure;
    std::atomic<bool> m_cameraBusyBlocked = false;
};

} // namespace rerovo_vuz
