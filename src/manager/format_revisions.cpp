/*
 * Follows the format changes of one source from the caller's wish to the events that end them.
 * open() numbers a change, submit() hands the newest one to the worker under an id, and
 * onStreamResult() matches the stream's answer by that id. A numbered revision and a request named
 * by the caller can be pending side by side, and each ends in its own event. Whoever ends one
 * first takes it out of its field under the mutex, so it is reported once. Events go out after the
 * unlock, because a slot may call back into this class and the mutex is not recursive.
 */
#include "manager/format_revisions.h"

#include "base/logging.h"
#include "base/qt_json.h"

#include <QUuid>

#include <utility>

namespace rerovo_vuz {
namespace {

constexpr const char* kExternalControlFailure =
    R"({"category":"device_busy","code":"format_control_external","stage":"apply_format","recoverable":true})";

QString buildOperationErrorJson(const char* code, const char* reason, quint64 replacementRevision = 0)
{
    QJsonObject details{{"reason", reason}};
    // 0 is no revision number, so it leaves the member out. The number travels as text, since a
    // JSON reader that uses doubles is exact only up to 2^53.
    if (replacementRevision != 0)
        details["replacement_revision"] = QString::number(replacementRevision);
    return compactJson({{"category", "temporarily_unavailable"},
                        {"code", code},
                        {"details", details},
                        {"recoverable", true},
                        {"stage", "apply_format"}});
}

QJsonObject outcome(const char* status, const char* errorCode)
{
    return {{"status", status}, {"error_code", errorCode}};
}

} // namespace

QString newFormatRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

FormatRevisions::FormatRevisions(SourceIdentity source, const SourceFormat& format, const ManagerEvents& events,
                                 StreamDocuments stream)
    : m_source(std::move(source))
    , m_events(events)
    , m_stream(std::move(stream))
    , m_format(format)
{
}

SourceFormat FormatRevisions::requested() const
{
    const std::lock_guard lock(m_mutex);
    return m_format;
}

bool FormatRevisions::wasChanged() const
{
    const std::lock_guard lock(m_mutex);
    // Revisions count from 1 and never go back, so a change that failed still counts as one.
    return m_formatRevision != 0;
}

quint64 FormatRevisions::open(const SourceFormat& format, const QString& requestId, const char* reason)
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return 0;
    const quint64 revision = ++m_formatRevision;
    // Non-zero only if submit() has run for the older revision. When revisions 1 and 2 are opened
    // before the worker gets to 1, this is 0, no event goes out for 1, and submit(1) later returns
    // nothing.
    const quint64 supersededRevision = std::exchange(m_pendingFormatRevision, 0);
    // An unnamed change leaves a pending request alone. That request still ends by a result under
    // its own id, a stop, a close or the next named change.
    const QString supersededRequest = requestId.isEmpty() ? QString() : std::exchange(m_pendingRequestId, requestId);
    // The stream's results are matched by id alone, so a revision never inherits that of the one before.
    m_formatRequestId = requestId.isEmpty() ? newFormatRequestId() : requestId;
    m_format = format;
    lock.unlock();

    if (!supersededRequest.isEmpty())
        publishRequestResult(supersededRequest, outcome("superseded", reason));
    if (supersededRevision != 0)
        m_events.sourceFormatChangeFinished(m_source.sourceId, supersededRevision, false,
                                            buildOperationErrorJson("format_revision_superseded", reason, revision));
    return revision;
}

std::optional<FormatRevisions::Submission> FormatRevisions::submit(quint64 revision)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed || revision != m_formatRevision)
        return std::nullopt;
    // Marked before the caller can pass the submission on, so that a stream that answers at once
    // finds its revision pending.
    m_pendingFormatRevision = revision;
    return Submission{m_formatRequestId, m_format};
}

void FormatRevisions::reject(const QString& requestId)
{
    // The bare code serves both as the request's error_code and as the whole error text of the
    // revision's event.
    finishIdentifiedFormatRequest(requestId, outcome("failed", kFormatRequestRejected));
    failPendingFormatChange(kFormatRequestRejected);
}

void FormatRevisions::onStreamResult(const QString& requestId, const QString& resultJson)
{
    // Taken first: a slot that answers the result with a new request has not superseded this revision.
    std::unique_lock lock(m_mutex);
    // A late answer to an older id yields 0 and leaves the newer revision pending. The format is
    // copied under the same lock, so it belongs to the revision that was taken.
    const quint64 revision = requestId == m_formatRequestId ? std::exchange(m_pendingFormatRevision, 0) : 0;
    const SourceFormat format = m_format;
    lock.unlock();

    const QJsonObject result = parseJsonObject(resultJson);
    finishIdentifiedFormatRequest(requestId, result);
    // The answer was for an overtaken revision, or the revision has already been ended by a
    // failure or a stop.
    if (revision == 0)
        return;
    if (result["status"].toString() == "confirmed")
        reportFirstFrame(revision, format);
    else
        reportFailure(revision, resultJson);
}

void FormatRevisions::failPendingFormatChange(const QString& error)
{
    if (const quint64 revision = takePendingRevision())
        reportFailure(revision, error);
}

void FormatRevisions::cancelForStop()
{
    // m_closed stays as it is, so the source takes new format changes after the stop.
    finishIdentifiedFormatRequest({}, outcome("cancelled", "source_stopped"));
    failPendingFormatChange(buildOperationErrorJson("format_change_cancelled", "source_stopped"));
}

void FormatRevisions::close(const char* errorCode)
{
    {
        // The flag is set before the request is finished, so no new one can slip in between. The
        // scope ends the lock, which the next call takes again. A pending revision is left for
        // cancelRevisionForRemoval().
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    finishIdentifiedFormatRequest({}, outcome("cancelled", errorCode));
}

void FormatRevisions::cancelRevisionForRemoval()
{
    if (const quint64 revision = takePendingRevision())
        m_events.sourceFormatChangeFinished(m_source.sourceId, revision, false,
                                            buildOperationErrorJson("format_change_cancelled", "source_removed"));
}

void FormatRevisions::finishIdentifiedFormatRequest(const QString& requestId, const QJsonObject& outcome)
{
    std::unique_lock lock(m_mutex);
    // With "b" pending, a result for "a" ends nothing, while an empty id ends "b".
    if (m_pendingRequestId.isEmpty() || (!requestId.isEmpty() && requestId != m_pendingRequestId))
        return;
    const QString finishedId = std::exchange(m_pendingRequestId, {});
    lock.unlock();

    // The stream's observation may describe another request. It is used as the base of the result
    // only if it carries the finished id, and the outcome's members then overwrite its own.
    QJsonObject result = parseJsonObject(m_stream.observation());
    if (result.value("request_id").toString() != finishedId)
        result = {};
    for (auto member = outcome.begin(); member != outcome.end(); ++member)
        result.insert(member.key(), member.value());
    publishRequestResult(finishedId, std::move(result));
}

void FormatRevisions::publishRequestResult(const QString& requestId, QJsonObject result) const
{
    // Without a matching observation the counters are absent. They are filled in as the text "0",
    // so that the published result has them in either case.
    for (const char* counter : {"stream_instance_id", "native_generation", "observation_revision"}) {
        if (!result.contains(counter))
            result[counter] = "0";
    }
    result["schema_version"] = 2;
    result["camera_id"] = m_source.cameraId;
    result["request_id"] = requestId;
    result["source_binding_id"] = m_source.bindingId;
    m_events.sourceFormatRequestFinished(m_source.sourceId, requestId, compactJson(result));
}

quint64 FormatRevisions::takePendingRevision()
{
    const std::lock_guard lock(m_mutex);
    // Of two threads that end the same revision, one gets its number and the other gets 0 and
    // stays silent.
    return std::exchange(m_pendingFormatRevision, 0);
}

void FormatRevisions::reportFailure(quint64 revision, const QString& error) const
{
    logFormat(LogLevel::Warning, "Source format transaction failed: source=%s revision=%llu error=%s",
              qUtf8Printable(m_source.sourceId), revision, qUtf8Printable(error));
    m_events.sourceFormatChangeFinished(m_source.sourceId, revision, false, error);
}

void FormatRevisions::reportFirstFrame(quint64 revision, const SourceFormat& format) const
{
    // Frames do arrive here, but with the format under external control the change still counts as
    // failed and carries the device_busy error. Otherwise the error is empty.
    const bool external = parseJsonObject(m_stream.captureFormat()).value("format_control").toString() == "external";
    logFormat(LogLevel::Info, "Source format first frame committed: source=%s revision=%llu mode=%dx%d@%d",
              qUtf8Printable(m_source.sourceId), revision, format.width, format.height, format.fps);
    m_events.sourceFormatChangeFinished(m_source.sourceId, revision, !external,
                                        external ? kExternalControlFailure : "");
}

} // namespace rerovo_vuz
