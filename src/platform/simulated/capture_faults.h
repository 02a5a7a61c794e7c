#pragma once

#include "base/export.h"
#include "platform/video_capture.h"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

namespace rerovo_vuz::simulation {

enum class CaptureOperation {
    // Of the system
    AcquireRuntime,
    ListDevices,
    Subscribe,
    // Of one camera
    ReadName,
    ReadLink,
    Activate,
    CreateReader,
    ReadNativeType,
    PinType,
    SetNativeType,
    SetNv12Output,
    /// Twice for an accepted format, and once more for the active one.
    ReadCurrentType,
    RequestSample,
    /// The answer to a request, on the capture thread.
    DeliverSample,
};

struct CaptureFault {
    static constexpr int kForever = std::numeric_limits<int>::max();

    Status status = status::kFail;
    /// So many calls succeed first.
    int after = 0;
    int times = kForever;
    /// Which step of the operation fails; its last one if unset.
    std::optional<platform::CaptureStep> step;
};

/// Makes capture operations fail or wait. Any thread.
class REROVO_VUZ_EXPORT CaptureFaults {
public:
    void fail(CaptureOperation operation, const CaptureFault& fault);
    /// The operation blocks until it is released.
    void hold(CaptureOperation operation);
    void release(CaptureOperation operation);
    bool isHolding(CaptureOperation operation) const;
    /// Releases everything too.
    void clear();

    /// What a simulated operation calls first.
    platform::CaptureResult enter(CaptureOperation operation, platform::CaptureStep lastStep = {});

private:
    struct Plan {
        CaptureFault fault{.times = 0};
        bool held = false;
        int waiting = 0;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::map<CaptureOperation, Plan> m_plans;
};

} // namespace rerovo_vuz::simulation
