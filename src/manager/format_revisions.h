#pragma once

#include "manager/manager_events.h"
#include "stream/capture_format_state.h"

#include <QJsonObject>

#include <mutex>
#include <optional>

namespace rerovo_vuz {

struct SourceIdentity {
    QString sourceId;
    QString cameraId;
    /// In decimal. No two sources of a process have the same.
    QString bindingId;
};

QString newFormatRequestId();

/// The format changes of one source, whose stream does the actual work. Any thread.
///
/// Every change is a *revision*: opened by the caller, then submitted to the stream by the worker, and from then on
/// pending until its one sourceFormatChangeFinished. A revision that is overtaken before submission ends unreported.
/// A change that the caller has named is also a *request*, which ends in one sourceFormatRequestFinished.
class FormatRevisions {
public:
    /// The documents of the source's stream; empty without one.
    struct StreamDocuments {
        std::function<QString()> observation;
        std::function<QString()> captureFormat;
    };

    struct Submission {
        QString requestId;
        SourceFormat format;
    };

    /// `events` must outlive this.
    FormatRevisions(SourceIdentity source, const SourceFormat& format, const ManagerEvents& events,
                    StreamDocuments stream);

    SourceFormat requested() const;
    bool wasChanged() const;

    /// Supersedes what is pending, for that `reason`, and returns the new revision; 0 after close().
    /// `requestId` is empty unless the caller has named the change.
    quint64 open(const SourceFormat& format, const QString& requestId, const char* reason);
    /// Nothing when a newer revision has been opened.
    std::optional<Submission> submit(quint64 revision);
    /// The stream would not take the submission, or there is no stream.
    void reject(const QString& requestId);
    void onStreamResult(const QString& requestId, const QString& resultJson);

    void failPendingFormatChange(const QString& error);
    void cancelForStop();
    /// Cancels the request with that code, and refuses further changes.
    void close(const char* errorCode);
    void cancelRevisionForRemoval();

private:
    /// An empty id finishes whichever request is pending.
    void finishIdentifiedFormatRequest(const QString& requestId, const QJsonObject& outcome);
    void publishRequestResult(const QString& requestId, QJsonObject result) const;
    quint64 takePendingRevision();
    void reportFailure(quint64 revision, const QString& error) const;
    void reportFirstFrame(quint64 revision, const SourceFormat& format) const;

    const SourceIdentity m_source;
    const ManagerEvents& m_events;
    const StreamDocuments m_stream;

    mutable std::mutex m_mutex;
    bool m_closed = false;
    SourceFormat m_format;
    quint64 m_formatRevision = 0;
    /// 0 or the newest revision.
    quint64 m_pendingFormatRevision = 0;
    /// What the stream calls the newest revision.
    QString m_formatRequestId;
    QString m_pendingRequestId;
};

inline constexpr const char* kFormatRequestRejected = "format_request_rejected";

} // namespace rerovo_vuz
