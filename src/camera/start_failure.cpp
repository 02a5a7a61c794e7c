#include "camera/start_failure.h"

#include "base/qt_json.h"

#include <QJsonArray>

namespace rerovo_vuz {

CameraStartFailureInfo makeInternalStartFailure(std::string code, std::string stage, std::string message)
{
    return {CameraStartFailureCategory::InternalError, std::move(code), std::move(stage), std::move(message), false};
}

CameraStartFailureInfo makeTemporarilyUnavailableStartFailure(std::string code, std::string stage, std::string message)
{
    return {CameraStartFailureCategory::TemporarilyUnavailable, std::move(code), std::move(stage), std::move(message),
            true};
}

const char* categoryName(CameraStartFailureCategory category)
{
    switch (category) {
    case CameraStartFailureCategory::None:
        return "";
    case CameraStartFailureCategory::DeviceBusy:
        return "device_busy";
    case CameraStartFailureCategory::TemporarilyUnavailable:
        return "temporarily_unavailable";
    case CameraStartFailureCategory::PermissionDenied:
        return "permission_denied";
    case CameraStartFailureCategory::UnsupportedFormat:
        return "unsupported_format";
    default:
        return "internal_error";
    }
}

QJsonObject cameraStartFailureToJsonObject(const CameraStartFailureInfo& failure)
{
    const auto parse = [](const std::string& json) { return QJsonDocument::fromJson(QByteArray::fromStdString(json)); };
    QJsonObject object{
        {"category", categoryName(failure.category)},
        {"code", QString::fromStdString(failure.code)},
        {"stage", QString::fromStdString(failure.stage)},
        {"message", QString::fromStdString(failure.message)},
        {"recoverable", failure.recoverable},
        {"processes", parse(failure.processesJson).array()},
    };

    const auto insertIfSet = [&](const char* key, const std::string& text) {
        if (!text.empty())
            object.insert(key, QString::fromStdString(text));
    };
    insertIfSet("native_domain", failure.nativeDomain);
    insertIfSet("native_code", failure.nativeCode);
    insertIfSet("underlying_domain", failure.underlyingDomain);
    insertIfSet("underlying_code", failure.underlyingCode);

    if (const QJsonDocument details = parse(failure.detailsJson); details.isObject())
        object.insert("details", details.object());
    return object;
}

QString cameraStartFailureToJson(const CameraStartFailureInfo& failure)
{
    return compactJson(cameraStartFailureToJsonObject(failure));
}

} // namespace rerovo_vuz
