#pragma once

#include "stream/capture_format_state.h"

#include <QJsonObject>

#include <optional>

namespace rerovo_vuz {

/// The books of a stream's format requests: every request gets exactly one result. Any thread.
///
/// A request is pending, then applied, then bound to a camera session, whose first frame decides it. At any stage
/// something else may end it first. Signals are emitted on the calling thread.
class FormatTransactions {
public:
    struct Signals {
        std::function<void(const QString&)> formatObservationChanged;
        std::function<void(const QString&, const QString&)> formatRequestFinished;
    };

    /// Tells requests apart even where the host reuses an id. Never 0.
    using Serial = quint64;

    /// What a session's first frame showed.
    struct ObservedFormat {
        quint64 generation = 0;
        CameraResolution resolution;
        /// Another program decides the format.
        bool external = false;

        bool operator==(const ObservedFormat&) const = default;
    };

    explicit FormatTransactions(Signals emitters);

    /// Supersedes the pending request.
    Serial submit(const QString& requestId, const SourceFormat& format);
    bool hasPending() const { return m_books.get().pending.serial != 0; }
    /// False when the request has ended meanwhile.
    bool markApplied(Serial serial);

    /// A new session begins, and takes over the last applied request.
    void bindFormatGeneration(quint64 generation);
    /// The last applied request needs no new session: the bound one decides it.
    void bindToRunningSession();

    /// Announces the observation if it is news, and decides the bound request if that is pending.
    void publishFormatObservation(const ObservedFormat& format);
    std::optional<ObservedFormat> observedFormat() const;
    QString formatObservationStateJson() const;
    /// Empty until the session's first frame.
    QJsonObject formatObservation() const;

    // Each of these does nothing unless the request that it names is the pending one.
    void finishFormatRequest(Serial serial, const char* status, const QString& errorCode);
    void cancel(const char* errorCode);
    void failApplied(const QString& errorCode);
    void failBound(const QString& errorCode);

    /// Starts the books for another camera, and returns an observation of nothing with a revision of its own.
    QJsonObject resetFormatObservation(const QString& cameraId, quint64 generation);

private:
    struct Request {
        Serial serial = 0;
        QString id;
        SourceFormat format;
    };

    struct Observation {
        ObservedFormat format;
        QString requestId;
        QJsonObject document;
    };

    struct Result {
        QString requestId;
        QString json;
    };

    struct Books {
        quint64 streamInstanceId = 0;
        QString cameraId;
        Serial lastSerial = 0;
        Request pending;
        Request applied;
        Request bound;
        quint64 boundGeneration = 0;
        quint64 observationRevision = 0;
        std::optional<Observation> observation;

        QJsonObject identity(quint64 generation, quint64 revision, const QString& requestId) const;
        /// Zero for a request that never reached a session.
        QJsonObject identityOfPending() const;
        /// True when the observation is new.
        bool observe(const ObservedFormat& format);
        Result decidePending();
        Result endPending(QJsonObject evidence, const char* status, const QString& errorCode);
    };

    void announce(const std::optional<Result>& result) const;

    static inline std::atomic<quint64> s_formatInstanceSequence = 0;

    const Signals m_signals;
    Guarded<Books> m_books;
};

} // namespace rerovo_vuz
