#include "stream/audio_request.h"

#include "audio/document_text.h"
#include "base/guarded.h"
#include "base/immortal.h"
#include "platform/audio_endpoints.h"
#include "recording/cfr_grid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <set>

namespace rerovo_vuz {
namespace {

constexpr const char* kInvalid = "invalid_request";
constexpr const char* kTextKeys[] = {"session_id", "source_id", "camera_id"};
constexpr const char* kCounterKeys[] = {"expected_stream_generation", "expected_device_epoch", "inventory_revision"};

/// Schema 2 is for one input that need not be there yet.
bool isDeferred(const AudioRecordingCall& call)
{
    return call.request["schema"] == 2;
}

bool isWellFormed(const AudioRecordingCall& call)
{
    const QJsonObject& request = call.request;
    // With "schema" and "input_ids". All of them are looked at below, so the right count leaves room for no other.
    const auto keyCount = std::ssize(kTextKeys) + std::ssize(kCounterKeys) + 2 + (isDeferred(call) ? 1 : 0);
    const auto isText = [&](const char* key) { return request[key].isString(); };
    const auto isCounter = [&](const char* key) { return recording::parseDecimalUint64(call.text(key)).has_value(); };

    return request.size() == keyCount && (!isDeferred(call) || request["allow_unavailable_inputs"] == true)
        && std::ranges::all_of(kTextKeys, isText) && std::ranges::all_of(kCounterKeys, isCounter)
        && !call.text("session_id").empty() && !call.text("camera_id").empty() && request["input_ids"].isArray();
}

bool claimSessionId(const std::string& sessionId)
{
    static Immortal<Guarded<std::set<std::string>>> usedRecordingSessionIds;
    return usedRecordingSessionIds->with([&](auto& used) { return used.insert(sessionId).second; });
}

bool isFreeMp4Path(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return false;
    const QFileInfo file(QString::fromStdString(path));
    return file.isAbsolute() && file.dir().exists() && file.suffix().compare("mp4", Qt::CaseInsensitive) == 0
        && !file.exists();
}

const char* checkInputIds(const AudioRecordingCall& call)
{
    const QJsonArray ids = call.request["input_ids"].toArray();
    if (isDeferred(call) && ids.size() != 1)
        return kInvalid;
    if (std::cmp_greater(ids.size(), recording::kMostInputs))
        return "input_limit_exceeded";

    std::set<std::string> seen;
    for (const QJsonValue value : ids) {
        const std::string id = value.toString().toStdString();
        if (!id.starts_with(platform::kInputIdPrefix) || id == platform::kInputIdPrefix)
            return kInvalid;
        if (!seen.insert(id).second)
            return "duplicate_identity";
    }
    return nullptr;
}

QString rejectionJson(const JsonText& sessionId, const std::string& sourceId, const std::string& filePath,
                      const char* code, const char* stage)
{
    return QString::fromStdString(
        JsonObjectText()
            .add("schema", 1)
            .add("session_id", sessionId)
            .add("source_id", recording::escapeJsonString(sourceId))
            .add("file_path", recording::escapeJsonString(filePath))
            .add("error", recording::buildCompactErrorJson("request_rejected", code, stage, false))
            .text());
}

} // namespace

const char* checkAudioRequest(const AudioRecordingCall& call)
{
    if (!call.request.contains("schema"))
        return kInvalid;
    if (call.request["schema"] != 1 && !isDeferred(call))
        return "unsupported_schema";
    if (!isWellFormed(call) || !claimSessionId(call.text("session_id")))
        return kInvalid;
    if (!isAcceptableTargetFps(call.targetFps))
        return "invalid_fps";
    if (!isFreeMp4Path(call.filePath))
        return "invalid_path";
    return checkInputIds(call);
}

const char* checkAudioSelection(const AudioRecordingCall& call, const QJsonObject& inventory)
{
    // The inventory lists no id twice, and that is all that a deferred request asks of it.
    if (isDeferred(call))
        return nullptr;
    if (inventory["inventory_revision"] != call.request["inventory_revision"])
        return "stale_inventory";

    const QJsonArray rows = inventory["inputs"].toArray();
    for (const QJsonValue id : call.request["input_ids"].toArray()) {
        const auto offersIt = [&](const QJsonValue& row) { return row["input_id"] == id && row["available"] == true; };
        if (std::none_of(rows.begin(), rows.end(), offersIt))
            return "selection_unavailable";
    }
    return nullptr;
}

recording::RecordingRequest acceptedRequest(const AudioRecordingCall& call)
{
    recording::RecordingRequest request{
        .sessionId = call.text("session_id"),
        .sourceId = call.sourceId,
        .cameraId = call.text("camera_id"),
        .filePath = call.filePath,
        .expectedStreamGeneration = call.text("expected_stream_generation"),
        .expectedDeviceEpoch = call.text("expected_device_epoch"),
    };
    for (const QJsonValue id : call.request["input_ids"].toArray())
        request.inputIds.push_back(id.toString().toStdString());
    return request;
}

QString startRejectionJson(const std::optional<std::string>& sessionId, const std::string& sourceId,
                           const std::string& filePath, const char* code)
{
    return rejectionJson(sessionId ? recording::escapeJsonString(*sessionId) : nullptr, sourceId, filePath, code,
                         "acceptance");
}

QString stopRejectionJson(const std::string& sessionId, const std::string& sourceId, const std::string& filePath)
{
    return rejectionJson(recording::escapeJsonString(sessionId), sourceId, filePath, "stale_session", "stop");
}

} // namespace rerovo_vuz
