#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <string>

namespace rerovo_vuz {

enum class CameraStartFailureCategory : std::int32_t {
    None = 0,
    DeviceBusy = 1,
    TemporarilyUnavailable = 2,
    PermissionDenied = 3,
    UnsupportedFormat = 4,
    InternalError = 5,
};

/// Why a camera did not start, or stopped by itself. All texts are UTF-8.
struct CameraStartFailureInfo {
    CameraStartFailureCategory category = CameraStartFailureCategory::None;
    std::string code;
    std::string stage;
    std::string message;
    /// A later attempt may succeed.
    bool recoverable = false;
    /// A JSON array of the processes that hold the camera.
    std::string processesJson = "[]";
    std::string nativeDomain;
    std::string nativeCode;
    std::string underlyingDomain;
    std::string underlyingCode;
    /// A JSON object.
    std::string detailsJson = "{}";

    bool isFailure() const { return category != CameraStartFailureCategory::None; }
};

CameraStartFailureInfo makeInternalStartFailure(std::string code, std::string stage, std::string message);
CameraStartFailureInfo makeTemporarilyUnavailableStartFailure(std::string code, std::string stage, std::string message);

/// As JSON documents spell it.
const char* categoryName(CameraStartFailureCategory category);

/// For documents that embed the failure.
QJsonObject cameraStartFailureToJsonObject(const CameraStartFailureInfo& failure);
QString cameraStartFailureToJson(const CameraStartFailureInfo& failure);

} // namespace rerovo_vuz
