/*
 * Carries out the manager's queued work on the worker thread and passes outcomes to ManagerEvents.
 * Sources come from the shared registry, either by id through liveSource() and streamOf() at the
 * moment the work runs, or as a pointer taken when it was queued. Since a source can be removed
 * while work waits in the queue, the code checks for it again instead of relying on checks made by
 * the caller. Results with an error string mostly go through report(), while recordings, snapshots
 * and probes use events of their own.
 */
#include "manager/source_operations.h"

#include "base/qt_json.h"
#include "manager/effect_state.h"
#include "stream/audio_request.h"
#include "stream/video_stream.h"

namespace rerovo_vuz {
namespace {

// The focused source counts towards this number, so with five sources at most four are changed.
constexpr std::size_t kLoadPolicyMinimumSources = 5;
constexpr SourceFormat kLoadPolicyFormat{1280, 720, 30};

// One larger value is enough: 1920 x 1080 at 15 fps exceeds 1280 x 720 at 30 fps by its size
// alone. Equal values don't count, so a source already at the limit is left as it is.
bool exceeds(const SourceFormat& format, const SourceFormat& limit)
{
    return format.width > limit.width || format.height > limit.height || format.fps > limit.fps;
}

} // namespace

SourceOperations::SourceOperations(std::shared_ptr<SourceRegistry> registry,
                                   std::shared_ptr<const ManagerEvents> events)
    : m_registry(std::move(registry))
    , m_events(std::move(events))
{
}

void SourceOperations::createSourceStreamOnWorker(const QString& sourceId, quint64 generation)
{
    // createStream() returns its error text, and report() takes an empty one as success.
    if (const Source source = liveSource(sourceId))
        report(sourceId, "addSource", generation, source->createStream());
    else
        m_events->sourceOperationFinished(sourceId, "addSource", false, generation,
                                          "source removed before worker setup");
}

void SourceOperations::removeSourceOnWorker(const Source& removed, quint64 generation)
{
    // The stream goes first and the registry entry second. Until forget() runs,
    // closeSourcesOnWorker() and cleanupSourcesOnWorker() can still reach a removed source through
    // sourcesAndRemoved().
    removed->destroyStream();
    m_registry->forget(removed);
    report(removed->sourceId(), "removeSource", generation, {});
}

void SourceOperations::closeSourcesOnWorker()
{
    // Removed sources are included because their queued removal may not have run, which would
    // leave a camera open.
    for (const Source& source : m_registry->sourcesAndRemoved())
        source->closeStream();
}

void SourceOperations::cleanupSourcesOnWorker()
{
    for (const Source& source : m_registry->sourcesAndRemoved())
        source->destroyStream();
}

void SourceOperations::startSourceOnWorker(const Source& source, quint64 generation)
{
    // The pointer ties the start to the source it was asked for. A newer source that has taken
    // over the id is not started by it.
    if (source->isAlive())
        report(source->sourceId(), "startSource", generation, source->start());
}

void SourceOperations::stopSourceOnWorker(const Source& source, quint64 generation)
{
    if (!source->isAlive())
        return;
    source->stop();
    report(source->sourceId(), "stopSource", generation, {});
}

void SourceOperations::startAllOnWorker(const QStringList& sourceIds, quint64 generation)
{
    // Stays true for an empty list, which is therefore announced as running. One failure doesn't
    // end the loop: if the second of three sources fails, the third is still started, and the
    // single event at the end says "startAll_failed".
    bool allStarted = true;
    for (const QString& sourceId : sourceIds) {
        const Source source = liveSource(sourceId);
        if (!source)
            m_events->sourceError(sourceId, kSourceNotFound);
        // The order matters: start() is called from this condition, and the null check before it
        // keeps a missing source from being dereferenced.
        if (!source || !source->start().isEmpty())
            allStarted = false;
    }
    m_events->captureStateChanged(allStarted, generation, allStarted ? "startAll" : "startAll_failed");
}

void SourceOperations::stopAllOnWorker(const QStringList& sourceIds, quint64 generation)
{
    for (const QString& sourceId : sourceIds) {
        // Unlike in startAllOnWorker(), a missing source is no error here, since there is nothing
        // left to stop.
        if (const Source source = liveSource(sourceId))
            source->stop();
    }
    m_events->captureStateChanged(false, generation, "stopAll");
}

void SourceOperations::notifyDevicesChangedOnWorker(const QStringList& sourceIds, const QString& reason)
{
    for (const QString& sourceId : sourceIds) {
        if (VideoStream* stream = streamOf(sourceId))
            stream->notifyDeviceChanged(reason);
    }
}

void SourceOperations::probeSourceStartAvailabilityOnWorker(const QString& sourceId, quint64 requestGeneration)
{
    const VideoStream* stream = streamOf(sourceId);
    // The probe is answered even without a stream, with a null string as its result, so a caller
    // waiting for this generation still hears back.
    m_events->sourceStartAvailabilityProbed(sourceId, requestGeneration,
                                            stream ? stream->probeStartAvailability() : QString());
}

void SourceOperations::setSourceResolutionOnWorker(const Source& source, quint64 revision, quint64 generation)
{
    // The request id and format come from the submission, not from the caller. If the revision
    // yields none, the operation ends without any event.
    const auto submission = source->formats().submit(revision);
    if (!submission)
        return;
    const auto& [requestId, format] = *submission;
    VideoStream* stream = source->stream();
    // True means only that the stream took the request, not that the format is in use. A missing
    // stream and a refusal both give false, and the request is then rejected below.
    const bool accepted =
        stream
        && stream->requestSourceFormat(requestId, format.width, format.height, format.fps, format.codec, format.policy);
    if (!accepted)
        source->formats().reject(requestId);
    m_events->sourceOperationFinished(source->sourceId(), format.isExplicit ? "setSourceFormat" : "setSourceResolution",
                                      accepted, generation, accepted ? "" : kFormatRequestRejected);
}

void SourceOperations::applyDefaultLoadPolicyOnWorker(quint64 generation)
{
    const QString focusedSourceId = m_registry->focusedSourceId();
    const std::vector<Source> sources = m_registry->sources();
    if (sources.size() < kLoadPolicyMinimumSources)
        return;
    // Compares the format asked for, not the one delivered. Each change is opened as a new
    // revision and submitted at once on this thread, without another trip through the queue.
    for (const Source& source : sources) {
        FormatRevisions& formats = source->formats();
        if (source->sourceId() != focusedSourceId && exceeds(formats.requested(), kLoadPolicyFormat))
            setSourceResolutionOnWorker(source, formats.open(kLoadPolicyFormat, {}, "default_load_policy"), generation);
    }
}

void SourceOperations::applySourceEffectStateOnWorker(const QString& sourceId, const QJsonObject& state,
                                                      quint64 generation)
{
    const QString operation = "setSourceEffectState";
    const Source source = liveSource(sourceId);
    // The settings may have moved on while this waited. If states A and B are both stored before
    // A's turn, A no longer matches and is skipped. That counts as success but carries the text
    // "superseded", so the event is sent directly: report() would turn any text into a failure.
    if (source && source->settings().get().effectState != state) {
        m_events->sourceOperationFinished(sourceId, operation, true, generation, "superseded");
    } else if (VideoStream* stream = source ? source->stream() : nullptr) {
        applyEffectStateToStream(*stream, parseEffectState(state));
        report(sourceId, operation, generation, {});
    } else {
        m_events->sourceError(sourceId, kSourceStreamNotReady);
        report(sourceId, operation, generation, kSourceStreamNotReady);
    }
}

void SourceOperations::requestSourceSnapshotOnWorker(const QString& sourceId, const QString& filePath,
                                                     quint64 requestId)
{
    VideoStream* stream = streamOf(sourceId);
    // Only a request that could not be handed over is completed here, as a failure.
    if (!stream || !stream->requestSnapshot(filePath, requestId))
        m_events->sourceSnapshotCompleted(sourceId, requestId, filePath, false, "source_stream_unavailable");
}

void SourceOperations::startSourceRecordingOnWorker(const QString& sourceId, const QString& filePath, int targetFps)
{
    VideoStream* stream = streamOf(sourceId);
    // Reports just the refusal to begin; a true result from the stream causes no event here.
    if (!stream || !stream->startRecordingAsync(filePath.toStdString(), targetFps))
        m_events->sourceRecordingFailed(sourceId, "start", filePath,
                                        "source stream unavailable or recording request rejected");
}

void SourceOperations::stopSourceRecordingOnWorker(const QString& sourceId)
{
    VideoStream* stream = streamOf(sourceId);
    if (!stream || !stream->stopRecordingAsync())
        m_events->sourceRecordingFailed(sourceId, "stop", {}, "source stream unavailable or stop request rejected");
}

bool SourceOperations::startSourceRecordingWithAudioOnWorker(const QString& sourceId, const QString& filePath,
                                                             int targetFps, const QString& requestJson)
{
    if (VideoStream* stream = streamOf(sourceId))
        return stream->startRecordingWithAudioContextAsync(sourceId, filePath.toStdString(), targetFps, requestJson);

    const QJsonValue id = parseJsonObject(requestJson).value("session_id");
    // A session id that is missing or not a string becomes nullopt, which keeps it distinct from
    // an empty string. For example, the number 42 gives nullopt, while "" gives an empty id.
    const auto sessionId = id.isString() ? std::optional(id.toString().toStdString()) : std::nullopt;
    m_events->sourceRecordingAudioRequestRejected(
        sourceId, startRejectionJson(sessionId, sourceId.toStdString(), filePath.toStdString(), "source_mismatch"));
    return false;
}

bool SourceOperations::stopSourceRecordingWithAudioOnWorker(const QString& sourceId, const QString& sessionId)
{
    // With a stream, its answer is returned as it is and no event is sent from here. Without one,
    // the rejection event goes out before false is returned.
    if (VideoStream* stream = streamOf(sourceId))
        return stream->stopRecordingWithAudioAsync(sessionId);
    m_events->sourceRecordingAudioRequestRejected(
        sourceId, stopRejectionJson(sessionId.toStdString(), sourceId.toStdString(), ""));
    return false;
}

void SourceOperations::withStreamOnWorker(const QString& sourceId, const std::function<void(VideoStream&)>& use)
{
    // Without a live source and stream, `use` is not called and nothing is reported.
    if (VideoStream* stream = streamOf(sourceId))
        use(*stream);
}

SourceOperations::Source SourceOperations::liveSource(const QString& sourceId) const
{
    // A slot may have destroyed the manager in the middle of an operation, and its cameras must stay closed.
    Source source = m_registry->find(sourceId);
    return source && source->isAlive() ? source : nullptr;
}

// The pointer doesn't own the stream, and the local reference to the source ends on return. Use it
// only within the current operation: removeSourceOnWorker() and cleanupSourcesOnWorker() destroy
// streams on this same thread.
VideoStream* SourceOperations::streamOf(const QString& sourceId) const
{
    const Source source = liveSource(sourceId);
    return source ? source->stream() : nullptr;
}

void SourceOperations::report(const QString& sourceId, const QString& operation, quint64 generation,
                              const QString& error) const
{
    // A failure sends two events, operationFailed first and then sourceOperationFinished with ok
    // false. A success sends only the second.
    if (!error.isEmpty())
        m_events->operationFailed(operation, sourceId, generation, error);
    m_events->sourceOperationFinished(sourceId, operation, error.isEmpty(), generation, error);
}

} // namespace rerovo_vuz
