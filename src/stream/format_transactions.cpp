#include "stream/format_transactions.h"

#include "base/qt_json.h"

namespace rerovo_vuz {
namespace {

bool satisfies(const CameraResolution& delivered, const SourceFormat& wanted)
{
    return wanted.policy == SourceFormatMatchPolicy::StartupFallback || delivered == wanted.resolution();
}

} // namespace

QJsonObject FormatTransactions::Books::identity(quint64 generation, quint64 revision, const QString& requestId) const
{
    return {
        {"schema_version", 2},
        {"camera_id", cameraId},
        {"stream_instance_id", QString::number(streamInstanceId)},
        {"native_generation", QString::number(generation)},
        {"observation_revision", QString::number(revision)},
        {"request_id", requestId},
    };
}

QJsonObject FormatTransactions::Books::identityOfPending() const
{
    return pending.serial == bound.serial ? identity(boundGeneration, observationRevision, pending.id)
                                          : identity(0, 0, pending.id);
}

bool FormatTransactions::Books::observe(const ObservedFormat& format)
{
    if (observation && observation->format == format && observation->requestId == bound.id)
        return false;

    QJsonObject document = identity(format.generation, ++observationRevision, bound.id);
    document.insert("status", "ready");
    document.insert("current_resolution", resolutionText(format.resolution));
    document.insert("nominal_fps", static_cast<double>(format.resolution.fps));
    document.insert("format_control", format.external ? "external" : "self");
    observation = {format, bound.id, document};
    return true;
}

FormatTransactions::Result FormatTransactions::Books::decidePending()
{
    if (observation->format.external)
        return endPending(observation->document, "deferred_external", "format_control_external");
    if (satisfies(observation->format.resolution, pending.format))
        return endPending(observation->document, "confirmed", {});
    return endPending(observation->document, "failed", "actual_format_mismatch");
}

FormatTransactions::Result FormatTransactions::Books::endPending(QJsonObject evidence, const char* status,
                                                                 const QString& errorCode)
{
    evidence.insert("status", status);
    evidence.insert("error_code", errorCode);
    return {std::exchange(pending, {}).id, compactJson(evidence)};
}

FormatTransactions::FormatTransactions(Signals emitters)
    : m_signals(std::move(emitters))
    , m_books({.streamInstanceId = ++s_formatInstanceSequence})
{
}

FormatTransactions::Serial FormatTransactions::submit(const QString& requestId, const SourceFormat& format)
{
    std::optional<Result> superseded;
    const Serial serial = m_books.with([&](Books& books) {
        if (books.pending.serial != 0)
            superseded = books.endPending(books.identityOfPending(), "superseded", "new_format_request");
        books.pending = {++books.lastSerial, requestId, format};
        return books.pending.serial;
    });
    announce(superseded);
    return serial;
}

bool FormatTransactions::markApplied(Serial serial)
{
    return m_books.with([&](Books& books) {
        if (books.pending.serial != serial)
            return false;
        books.applied = books.pending;
        return true;
    });
}

void FormatTransactions::bindFormatGeneration(quint64 generation)
{
    m_books.with([&](Books& books) {
        books.bound = books.applied;
        books.boundGeneration = generation;
        books.observation.reset();
    });
}

void FormatTransactions::bindToRunningSession()
{
    m_books.with([](Books& books) { books.bound = books.applied; });
}

void FormatTransactions::publishFormatObservation(const ObservedFormat& format)
{
    std::optional<QJsonObject> news;
    std::optional<Result> result;
    m_books.with([&](Books& books) {
        if (format.generation != books.boundGeneration)
            return;
        if (books.observe(format))
            news = books.observation->document;
        if (books.pending.serial != 0 && books.pending.serial == books.bound.serial)
            result = books.decidePending();
    });

    if (news)
        m_signals.formatObservationChanged(compactJson(*news));
    announce(result);
}

std::optional<FormatTransactions::ObservedFormat> FormatTransactions::observedFormat() const
{
    const std::optional<Observation> observation = m_books.get().observation;
    return observation ? std::optional(observation->format) : std::nullopt;
}

QJsonObject FormatTransactions::formatObservation() const
{
    return m_books.get().observation.value_or(Observation{}).document;
}

QString FormatTransactions::formatObservationStateJson() const
{
    return compactJson(formatObservation());
}

void FormatTransactions::finishFormatRequest(Serial serial, const char* status, const QString& errorCode)
{
    announce(m_books.with([&](Books& books) -> std::optional<Result> {
        if (serial == 0 || books.pending.serial != serial)
            return std::nullopt;
        return books.endPending(books.identityOfPending(), status, errorCode);
    }));
}

void FormatTransactions::cancel(const char* errorCode)
{
    finishFormatRequest(m_books.get().pending.serial, "cancelled", errorCode);
}

void FormatTransactions::failApplied(const QString& errorCode)
{
    finishFormatRequest(m_books.get().applied.serial, "failed", errorCode);
}

void FormatTransactions::failBound(const QString& errorCode)
{
    finishFormatRequest(m_books.get().bound.serial, "failed", errorCode);
}

QJsonObject FormatTransactions::resetFormatObservation(const QString& cameraId, quint64 generation)
{
    QJsonObject document = m_books.with([&](Books& books) {
        books.cameraId = cameraId;
        books.applied = books.bound = {};
        books.observation.reset();
        return books.identity(generation, ++books.observationRevision, {});
    });
    document.insert("format_control", "unknown");
    document.insert("current_resolution", "");
    return document;
}

void FormatTransactions::announce(const std::optional<Result>& result) const
{
    if (result)
        m_signals.formatRequestFinished(result->requestId, result->json);
}

} // namespace rerovo_vuz
