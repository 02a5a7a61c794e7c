/*
 * Turns the newest frame of the mailbox into an image file in steps that validate, convert and
 * encode, and write, each of which can end the job with an error code. saveSnapshot() does this on
 * the calling thread, requestSnapshot() on a pool thread. An atomic flag admits one request at a
 * time and stays set until its completion runs on the owner's thread or cannot be posted. The pool
 * job reaches the Snapshots object only through the completion gate, which it shares ownership of.
 */
#include "stream/snapshots.h"

#include "base/logging.h"
#include "frames/conversion.h"
#include "frames/nv12.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <opencv2/imgcodecs.hpp>

#include <limits>

namespace rerovo_vuz {

// Defined outside the unnamed namespace because the header declares it for postCompletion().
struct SnapshotResult {
    quint64 requestId = 0;
    QString filePath;
    /// Empty on success.
    QString errorCode;
    qint64 convertMs = 0;
    qint64 encodeMs = 0;
    qint64 writeMs = 0;
    qint64 totalMs = 0;

    bool success() const { return errorCode.isEmpty(); }
};

namespace {

/// As one image, NV12 has half as many rows again, and OpenCV counts them in an int.
constexpr int kTallestFrame = std::numeric_limits<int>::max() / 3 * 2;

// Holds its own VideoFrame, so the mailbox may move on while the job runs. The request id stays 0
// for saveSnapshot(); requestSnapshot() refuses that value.
struct SnapshotJob {
    VideoFrame frame;
    QString filePath;
    quint64 requestId = 0;

    // Only the last extension counts, in lower case: "a.b.JPG" gives "jpg".
    QString suffix() const { return QFileInfo(filePath).suffix().toLower(); }
};

// Each step returns an error code, or null.

const char* validateSnapshotRequest(const SnapshotJob& job)
{
    if (job.filePath.isEmpty())
        return "invalid_path";
    // The limit is 1431655764 rows; with half as many again that makes 2147483646, which still
    // fits an int. This must come before the conversion, which relies on the size.
    if (!isNv12Size(job.frame.width(), job.frame.height()) || job.frame.height() > kTallestFrame)
        return "invalid_dimensions";
    if (!job.frame.isValid())
        return "invalid_frame";
    if (!QStringList{"png", "jpg", "jpeg"}.contains(job.suffix()))
        return "unsupported_format";
    return nullptr;
}

const char* encode(const SnapshotJob& job, std::vector<unsigned char>& encoded, SnapshotResult& result)
{
    try {
        QElapsedTimer timer;
        timer.start();
        const cv::Mat bgr = nv12ToBgr(job.frame.data().constData(), job.frame.width(), job.frame.height());
        // restart() returns the conversion time and begins again at zero, so encodeMs covers the
        // encoding alone. If the encoder throws, convertMs is already recorded.
        result.convertMs = timer.restart();
        // OpenCV picks the format from the extension, which it wants with the dot, as in ".png".
        const bool succeeded = cv::imencode('.' + job.suffix().toStdString(), bgr, encoded);
        result.encodeMs = timer.elapsed();
        return succeeded ? nullptr : "encode_failed";
    } catch (const std::exception&) {
        // On a pool thread this would end the process.
        return "encode_failed";
    }
}

const char* write(const QString& filePath, const std::vector<unsigned char>& encoded)
{
    try {
        // QSaveFile writes to a temporary file and puts it in place at commit(). Each earlier
        // return destroys it uncommitted, which leaves a file already at that path as it was.
        QSaveFile file(filePath);
        if (!file.open(QIODevice::WriteOnly))
            return "open_failed";
        // write() returns -1 on an error and may report fewer bytes than asked; both differ from
        // the signed size.
        if (file.write(reinterpret_cast<const char*>(encoded.data()), std::ssize(encoded)) != std::ssize(encoded))
            return "write_failed";
        return file.commit() ? nullptr : "commit_failed";
    } catch (const std::exception&) {
        // Running out of memory here, too, must not end the process from a pool thread.
        return "write_failed";
    }
}

SnapshotResult writeSnapshotImage(const SnapshotJob& job)
{
    QElapsedTimer timer;
    timer.start();
    SnapshotResult result{job.requestId, job.filePath};
    std::vector<unsigned char> encoded;

    const char* error = validateSnapshotRequest(job);
    if (!error)
        error = encode(job, encoded, result);
    if (!error) {
        const qint64 writeStartMs = timer.elapsed();
        error = write(job.filePath, encoded);
        result.writeMs = timer.elapsed() - writeStartMs;
    }
    // A null pointer becomes an empty string here, which success() reads as no error.
    result.errorCode = error;
    result.totalMs = timer.elapsed();
    return result;
}

// Swallows logging failures, so that the completion signal, or the result of saveSnapshot(), does
// not depend on the log.
void completeSnapshotRequest(const SnapshotResult& result)
{
    try {
        logFormat(result.success() ? LogLevel::Info : LogLevel::Error,
                  "Snapshot completed: request_id=%llu success=%d path=%s error=%s convert_ms=%lld encode_ms=%lld "
                  "write_ms=%lld total_ms=%lld",
                  result.requestId, result.success(), qUtf8Printable(result.filePath), qUtf8Printable(result.errorCode),
                  result.convertMs, result.encodeMs, result.writeMs, result.totalMs);
    } catch (...) {
        logMessage(LogLevel::Error, "Snapshot result logging failed");
    }
}

} // namespace

Snapshots::Snapshots(OwnerThread owner, const LatestVideoFrameMailbox& mailbox, Signals emitters)
    : m_owner(owner)
    , m_mailbox(mailbox)
    , m_signals(std::move(emitters))
{
}

bool Snapshots::requestSnapshot(const QString& filePath, quint64 requestId)
{
    QElapsedTimer timer;
    timer.start();
    if (requestId == 0 || filePath.isEmpty()) {
        logMessage(LogLevel::Warning, "Snapshot request rejected: invalid request");
        return false;
    }
    // exchange() tests and claims the slot in one step, so of two threads that ask at once only
    // one gets past. From here on, each return of false must give the slot back.
    if (m_snapshotInFlight.exchange(true)) {
        logFormat(LogLevel::Warning, "Snapshot request rejected: busy request_id=%llu", requestId);
        return false;
    }

    const VideoFrame frame = m_mailbox.peekLatest();
    if (!frame.isValid())
        logFormat(LogLevel::Warning, "Snapshot request rejected: no frame request_id=%llu", requestId);
    if (!frame.isValid() || !launch(frame, filePath, requestId)) {
        m_snapshotInFlight = false;
        return false;
    }

    // The job may already be running or done, so this line can appear in the log after its
    // completion.
    logFormat(LogLevel::Info, "Snapshot request accepted: request_id=%llu width=%d height=%d submit_us=%lld", requestId,
              frame.width(), frame.height(), timer.nsecsElapsed() / 1000);
    return true;
}

bool Snapshots::launch(const VideoFrame& frame, const QString& filePath, quint64 requestId)
{
    try {
        // The gate is captured as a shared pointer of its own, so it outlives the Snapshots object
        // if need be. `this` is used only inside pass(); the slow work before it needs nothing but
        // the job.
        QThreadPool::globalInstance()->start(
            [this, gate = m_completionGate, job = SnapshotJob{frame, filePath, requestId}] {
                const SnapshotResult result = writeSnapshotImage(job);
                gate->pass([&] { postCompletion(result); });
            });
        return true;
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Snapshot task launch failed: %s", error.what());
    } catch (...) {
        logMessage(LogLevel::Error, "Snapshot task launch failed: unknown error");
    }
    return false;
}

void Snapshots::postCompletion(const SnapshotResult& result)
{
    try {
        const bool posted = m_owner.post([this, result] {
            // The slot is freed before the signal, so a handler may request the next snapshot
            // straight away. Until this runs, a new request is refused as busy, even if the file
            // is already written.
            m_snapshotInFlight = false;
            completeSnapshotRequest(result);
            m_signals.snapshotCompleted(result.requestId, result.filePath, result.success(), result.errorCode);
        });
        if (posted)
            return;
        logMessage(LogLevel::Error, "Snapshot completion delivery failed");
    } catch (...) {
        logMessage(LogLevel::Error, "Snapshot completion delivery threw an exception");
    }
    // Reached only when the completion was not posted. Nobody else would free the slot then, and
    // later requests would all be refused.
    m_snapshotInFlight = false;
}

// Does not take the slot, so it can run beside a pending request. Success and failure come back as
// the return value, without a signal.
bool Snapshots::saveSnapshot(const QString& filePath) const
{
    try {
        const VideoFrame frame = m_mailbox.peekLatest();
        if (!frame.isValid()) {
            logMessage(LogLevel::Warning, "Snapshot skipped: no video frame is available");
            return false;
        }
        const SnapshotResult result = writeSnapshotImage({frame, filePath});
        completeSnapshotRequest(result);
        return result.success();
    } catch (const std::exception& error) {
        logFormat(LogLevel::Error, "Snapshot save failed: %s", error.what());
    } catch (...) {
        logMessage(LogLevel::Error, "Snapshot save failed: unknown error");
    }
    return false;
}

} // namespace rerovo_vuz
