#pragma once

#include "base/guarded.h"
#include "base/status.h"
#include "camera/start_failure.h"

#include <optional>

namespace rerovo_vuz {

/// What the status means wherever it turns up; empty when that depends on the stage.
std::optional<CameraStartFailureCategory> categoryOf(Status status);

/// Whether another attempt is worth making.
constexpr bool isRecoverable(CameraStartFailureCategory category)
{
    return category == CameraStartFailureCategory::DeviceBusy
        || category == CameraStartFailureCategory::TemporarilyUnavailable;
}

/// For a busy camera this also looks for the processes that hold it, on the calling thread.
CameraStartFailureInfo classifyStartFailure(const std::string& stage, Status status, const std::string& message);

/// The failure of a camera's latest start. Any thread.
class StoredStartFailure {
public:
    CameraStartFailureInfo get() const { return m_failure.get(); }
    void clear() { m_failure.set({}); }
    void set(CameraStartFailureInfo failure) { m_failure.set(std::move(failure)); }
    /// An earlier failure is the cause, and stays. Only then is `classify` called: for a busy camera it looks through
    /// every process, which is not worth doing for a failure that is thrown away.
    template <class Classify>
    void setIfUnset(Classify classify)
    {
        if (get().isFailure())
            return;
        CameraStartFailureInfo failure = classify();
        m_failure.with([&](CameraStartFailureInfo& stored) {
            if (!stored.isFailure())
                stored = std::move(failure);
        });
    }

private:
    Guarded<CameraStartFailureInfo> m_failure;
};

} // namespace rerovo_vuz
