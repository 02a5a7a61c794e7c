#include "camera/failure_classification.h"

#include "camera/busy_clients.h"

#include <algorithm>
#include <string_view>

namespace rerovo_vuz {
namespace {

using Category = CameraStartFailureCategory;

struct StatusCategory {
    Status status;
    Category category;
};

constexpr StatusCategory kCategories[] = {
    {status::kFileNotFound, Category::TemporarilyUnavailable},
    {status::kDeviceNotConnected, Category::TemporarilyUnavailable},
    {status::kElementNotFound, Category::TemporarilyUnavailable},
    {status::kMediaNotFound, Category::TemporarilyUnavailable},
    {status::kVideoDeviceInvalidated, Category::TemporarilyUnavailable},
    {status::kAccessDenied, Category::PermissionDenied},
    {status::kBusy, Category::DeviceBusy},
    {status::kSharingViolation, Category::DeviceBusy},
    {status::kStreamingStartFailed, Category::DeviceBusy},
    {status::kVideoDevicePreempted, Category::DeviceBusy},
    {Status(0xC00D4E24), Category::DeviceBusy},
    {status::kInvalidMediaType, Category::UnsupportedFormat},
    {status::kCodecNotFound, Category::UnsupportedFormat},
    {status::kUnsupportedByteStream, Category::UnsupportedFormat},
};

/// These talk to the device, so even a failure that we do not know may pass.
constexpr std::string_view kDeviceStages[] = {"enumerate_device", "activate_device", "create_source_reader",
                                              "read_sample", "start_session"};

Category categoryOfStage(std::string_view stage)
{
    return std::ranges::count(kDeviceStages, stage) > 0 ? Category::TemporarilyUnavailable : Category::InternalError;
}

} // namespace

std::optional<CameraStartFailureCategory> categoryOf(Status status)
{
    const auto* row = std::ranges::find(kCategories, status, &StatusCategory::status);
    return row != std::end(kCategories) ? std::optional(row->category) : std::nullopt;
}

CameraStartFailureInfo classifyStartFailure(const std::string& stage, Status status, const std::string& message)
{
    CameraStartFailureInfo failure;
    failure.category = categoryOf(status).value_or(categoryOfStage(stage));
    failure.recoverable = isRecoverable(failure.category);
    failure.code = failure.nativeCode = hresultToString(status);
    failure.nativeDomain = "HRESULT";
    failure.stage = stage;
    failure.message = message;
    if (failure.category == Category::DeviceBusy)
        failure.processesJson = cameraBusyClientsJson();
    return failure;
}

} // namespace rerovo_vuz
