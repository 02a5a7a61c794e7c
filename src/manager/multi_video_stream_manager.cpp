/*
 * Takes the host's calls, checks them, records what is wanted in the source's shared state and
 * posts the slow work to one worker thread, where SourceOperations deals with the streams. What
 * comes of it returns as signals, through the callbacks of ManagerEvents. Queries are answered on
 * the calling thread from the registry and the SourceState. For a posted call, true means that it
 * was accepted, not that it has succeeded. Sources are held by shared pointer, so one that is
 * removed stays alive while an operation or a query still uses it.
 */
#include "manager/multi_video_stream_manager.h"

#include "base/qt_json.h"
#include "manager/source_operations.h"
#include "manager/worker_thread.h"
#include "recording/cfr_grid.h"
#include "stream/video_stream.h"

#include <QPointer>

using namespace rerovo_vuz;

namespace {

using Manager = MultiVideoStreamManager;

template <class... Arguments>
auto emitter(Manager* manager, void (Manager::*signal)(Arguments...))
{
    // QPointer turns null when the manager is destroyed, so an event from an operation that
    // outlives it goes nowhere.
    return [manager = QPointer(manager), signal](Arguments... arguments) {
        if (manager)
            (manager.data()->*signal)(arguments...);
    };
}

/// What `get` reads from the source; zero or empty without one.
template <class Getter>
auto read(const std::shared_ptr<SourceState>& source, Getter get)
{
    using Value = std::decay_t<std::invoke_result_t<Getter, SourceState&>>;
    // Value is the decayed type, so a getter that returns a reference yields a copy here. The
    // result then does not point into a source that another thread may let go.
    return source ? Value(std::invoke(get, *source)) : Value();
}

FrameStatistics statisticsOf(const std::shared_ptr<SourceState>& source)
{
    return source ? source->frames().statistics() : FrameStatistics();
}

SourceFormat formatOf(const std::shared_ptr<SourceState>& source)
{
    // Explicit zeros make width, height and fps read 0 for an unknown source, whatever the
    // struct's own defaults are.
    return source ? source->formats().requested() : SourceFormat{0, 0, 0};
}

bool isValid(const SourceFormat& format)
{
    // Codec and match policy are not looked at here.
    return format.width > 0 && format.height > 0 && format.fps > 0;
}

} // namespace

template <class Operation, class... Arguments>
void MultiVideoStreamManager::enqueueWorkerOperation(Operation operation, Arguments... arguments)
{
    // The operation runs later and on another thread, so it owns its arguments and a share in
    // m_operations. It refers to nothing of the manager, which may be gone by then.
    m_worker->post(std::bind_front(operation, m_operations, std::move(arguments)...));
}

// Each part is handed to the next: events and registry to the operations, and those to the worker,
// which also gets the cleanup to run. Members are initialised in the order of their declaration,
// so the class has to declare them in this order.
MultiVideoStreamManager::MultiVideoStreamManager(QObject* parent)
    : QObject(parent)
    , m_events(makeEvents())
    , m_registry(std::make_shared<SourceRegistry>())
    , m_operations(std::make_shared<SourceOperations>(m_registry, m_events))
    , m_worker(std::make_unique<WorkerThread>("MultiVideoStreamManagerWorker",
                                              std::bind_front(&SourceOperations::cleanupSourcesOnWorker, m_operations)))
{
}

MultiVideoStreamManager::~MultiVideoStreamManager()
{
    // Set first, so that the calls that test it refuse new work while the worker is being wound
    // up, including calls made from slots.
    m_shuttingDown = true;
    // The worker cannot wait for itself, and may be inside one of the streams: close the cameras here, and leave the
    // deleting until it is back.
    if (m_worker->isCurrent())
        m_operations->closeSourcesOnWorker();
    m_worker->finish();
}

bool MultiVideoStreamManager::addSource(const QString& sourceId, const QString& cameraId, int width, int height,
                                        int fps)
{
    if (m_shuttingDown)
        return false;
    const SourceFormat format{width, height, fps};
    if (sourceId.isEmpty() || cameraId.isEmpty() || !isValid(format)) {
        emit sourceError(sourceId, "invalid source config");
        return false;
    }
    // The registry's own answer decides about duplicates. Asking hasSource() beforehand would let
    // two threads with the same id both pass.
    if (!m_registry->add(std::make_shared<SourceState>(sourceId, cameraId, format, m_events))) {
        emit sourceError(sourceId, "source already exists");
        return false;
    }
    // Emitted before the operation is posted, so that hosts know the source before they hear
    // anything from the creation of its stream.
    emit sourceAdded(sourceId);
    emit sourceStatsChanged(sourceId);
    // The stream does not exist yet when this returns true.
    enqueueWorkerOperation(&SourceOperations::createSourceStreamOnWorker, sourceId, operationGeneration());
    return true;
}

bool MultiVideoStreamManager::removeSource(const QString& sourceId)
{
    // The registry gives up its source here, and this pointer keeps it alive until the worker has
    // dealt with it.
    const Source source = m_shuttingDown ? nullptr : m_registry->remove(sourceId);
    if (!source)
        return false;
    // Ends a pending named request before sourceRemoved goes out. A thread that still holds the
    // source gets revision 0 from open() after this.
    source->formats().close("source_removed");
    emit sourceRemoved(sourceId);
    // The worker gets the source itself, since its id can no longer be looked up and may soon
    // belong to a new source.
    enqueueWorkerOperation(&SourceOperations::removeSourceOnWorker, source, operationGeneration());
    return true;
}

void MultiVideoStreamManager::clearSources()
{
    // The loop runs over a copy of the ids, so removing sources does not disturb it. An id that
    // another thread has removed meanwhile just gives false.
    for (const QString& sourceId : sourceIds())
        removeSource(sourceId);
}

bool MultiVideoStreamManager::hasSource(const QString& sourceId) const
{
    return sourceState(sourceId) != nullptr;
}

QStringList MultiVideoStreamManager::sourceIds() const
{
    return m_registry->sourceIds();
}

QString MultiVideoStreamManager::sourceCameraId(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::cameraId);
}

QString MultiVideoStreamManager::focusedSource() const
{
    return m_registry->focusedSourceId();
}

bool MultiVideoStreamManager::setFocusedSource(const QString& sourceId)
{
    return m_registry->setFocusedSource(sourceId);
}

void MultiVideoStreamManager::setOperationGeneration(quint64 generation)
{
    // An operation takes the number along when it is posted, so those already queued keep the one
    // they were given.
    m_operationGeneration = generation;
}

bool MultiVideoStreamManager::startSource(const QString& sourceId)
{
    if (m_shuttingDown)
        return false;
    const Source source = sourceState(sourceId);
    if (!source) {
        // An unknown source is reported both by signal and by the result. stopSource() ignores one
        // without a word.
        emit sourceError(sourceId, kSourceNotFound);
        return false;
    }
    // Passing the source and not its id ties the start to this very object, even if the id is
    // removed and added again before the worker gets there.
    enqueueWorkerOperation(&SourceOperations::startSourceOnWorker, source, operationGeneration());
    return true;
}

void MultiVideoStreamManager::stopSource(const QString& sourceId)
{
    if (const Source source = sourceToOperateOn(sourceId))
        enqueueWorkerOperation(&SourceOperations::stopSourceOnWorker, source, operationGeneration());
}

void MultiVideoStreamManager::startAll()
{
    // The ids are collected now, so a source added after this call is not among those started.
    enqueueWorkerOperation(&SourceOperations::startAllOnWorker, sourceIds(), operationGeneration());
}

void MultiVideoStreamManager::stopAll()
{
    enqueueWorkerOperation(&SourceOperations::stopAllOnWorker, sourceIds(), operationGeneration());
}

void MultiVideoStreamManager::notifyDevicesChanged(const QString& reason)
{
    enqueueWorkerOperation(&SourceOperations::notifyDevicesChangedOnWorker, sourceIds(), reason);
}

void MultiVideoStreamManager::probeSourceStartAvailability(const QString& sourceId, quint64 requestGeneration)
{
    if (sourceToOperateOn(sourceId))
        enqueueWorkerOperation(&SourceOperations::probeSourceStartAvailabilityOnWorker, sourceId, requestGeneration);
}

bool MultiVideoStreamManager::isSourceRunning(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::isRunning);
}

QString MultiVideoStreamManager::sourceLastError(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::lastError);
}

QString MultiVideoStreamManager::sourceLifecycleStateJson(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::lifecycleStateJson);
}

bool MultiVideoStreamManager::requestSourceFormat(const QString& sourceId, const QString& requestId, int width,
                                                  int height, int fps, VideoSourceCodec codec,
                                                  SourceFormatMatchPolicy policy)
{
    if (m_shuttingDown)
        return false;
    const Source source = sourceState(sourceId);
    const SourceFormat format{width, height, fps, codec, policy, true};
    // An empty request id is refused here, because changeFormat() would take it for an unnamed
    // change and no sourceFormatRequestFinished would follow.
    if (source && isValid(format) && !requestId.isEmpty())
        return changeFormat(source, format, requestId);
    emit sourceError(sourceId, "invalid source format config");
    return false;
}

bool MultiVideoStreamManager::setSourceFormat(const QString& sourceId, int width, int height, int fps,
                                              VideoSourceCodec codec, SourceFormatMatchPolicy policy)
{
    // The change gets a generated id, so it ends in a sourceFormatRequestFinished as well, under
    // an id that the caller has not been told.
    return requestSourceFormat(sourceId, newFormatRequestId(), width, height, fps, codec, policy);
}

bool MultiVideoStreamManager::setSourceResolution(const QString& sourceId, int width, int height, int fps)
{
    if (m_shuttingDown)
        return false;
    const Source source = sourceState(sourceId);
    const SourceFormat format{width, height, fps};
    // The empty id makes this an unnamed change, which is reported by its revision alone. Codec
    // and policy keep the defaults of SourceFormat.
    if (source && isValid(format))
        return changeFormat(source, format, {});
    emit sourceError(sourceId, "invalid resolution config");
    return false;
}

void MultiVideoStreamManager::applyDefaultLoadPolicy()
{
    enqueueWorkerOperation(&SourceOperations::applyDefaultLoadPolicyOnWorker, operationGeneration());
}

void MultiVideoStreamManager::setSourceAutomaticFormatRecoveryAllowed(const QString& sourceId, bool allowed)
{
    if (const Source source = sourceState(sourceId)) {
        // The setting is stored before the operation is posted, so that it already holds the new
        // value when the worker runs. The lambda captures the bool by value, as it outlives this
        // call.
        source->settings().with([&](SourceSettings& settings) { settings.automaticFormatRecoveryAllowed = allowed; });
        enqueueWorkerOperation(&SourceOperations::withStreamOnWorker, sourceId,
                               [allowed](VideoStream& stream) { stream.setAutomaticFormatRecoveryAllowed(allowed); });
    }
}

void MultiVideoStreamManager::setSourceInitialActiveFormatEnabled(const QString& sourceId, bool enabled)
{
    const Source source = sourceState(sourceId);
    if (!source)
        return;
    source->settings().with([&](SourceSettings& settings) { settings.initialActiveFormatEnabled = enabled; });
    // A format that the caller has chosen goes before the one that the camera happens to be in.
    const bool repeatFormat = enabled && source->formats().wasChanged();
    // The format is read now, on the caller's thread, and travels with the operation. A change
    // opened later does not alter this copy, but has an operation of its own.
    enqueueWorkerOperation(&SourceOperations::withStreamOnWorker, sourceId,
                           [enabled, repeatFormat, format = formatOf(source)](VideoStream& stream) {
                               // The switch is set first and the format after it, so that the
                               // caller's format is the last word to the stream.
                               stream.setInitialActiveFormatEnabled(enabled);
                               if (repeatFormat)
                                   applyFormatToStream(stream, format);
                           });
}

void MultiVideoStreamManager::setSourceSharedCaptureFallbackEnabled(const QString& sourceId, bool enabled)
{
    if (const Source source = sourceState(sourceId)) {
        source->settings().with([&](SourceSettings& settings) { settings.sharedCaptureFallbackEnabled = enabled; });
        enqueueWorkerOperation(&SourceOperations::withStreamOnWorker, sourceId,
                               [enabled](VideoStream& stream) { stream.setSharedCaptureFallbackEnabled(enabled); });
    }
}

int MultiVideoStreamManager::sourceWidth(const QString& sourceId) const
{
    // The size last asked for, even while the change is still pending or after it has failed. It
    // is not measured from the frames.
    return formatOf(sourceState(sourceId)).width;
}

int MultiVideoStreamManager::sourceHeight(const QString& sourceId) const
{
    return formatOf(sourceState(sourceId)).height;
}

int MultiVideoStreamManager::sourceFps(const QString& sourceId) const
{
    return formatOf(sourceState(sourceId)).fps;
}

QString MultiVideoStreamManager::sourceCaptureFormatStateJson(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::captureFormatStateJson);
}

QString MultiVideoStreamManager::sourceFormatObservationStateJson(const QString& sourceId) const
{
    const QString json = read(sourceState(sourceId), &SourceState::formatObservationStateJson);
    // An unknown source gives empty text, which is no JSON document. Callers get an empty object
    // in its place and can parse the result without a test.
    return json.isEmpty() ? "{}" : json;
}

QString MultiVideoStreamManager::sourceFormatBindingId(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::bindingId);
}

VideoFrame MultiVideoStreamManager::takeLatestFocusedFrame(quintptr consumerToken)
{
    VideoFrameDescriptor frame;
    // The focus is read once. If it moves during the call, the frame is still that of the earlier
    // source, and its sourceId says so. The token acts as the consumer's id, so 0 gets the same
    // frame again each time, while other tokens get an invalid frame until a newer one arrives.
    if (!takeLatestFrame(focusedSource(), consumerToken, frame))
        return {};
    return {frame.sourceId,    frame.data,     frame.width,      frame.height,
            frame.timestampMs, frame.sequence, frame.generation, frame.orientation};
}

void MultiVideoStreamManager::clearSourceFrame(const QString& sourceId)
{
    if (const Source source = sourceState(sourceId))
        source->frames().clearLatestFrame();
}

void MultiVideoStreamManager::setLegacyFrameSignalEnabled(bool enabled)
{
    // Tested when a frame event fires, so it takes effect from the next frame on, for all sources
    // alike.
    m_legacyFrameSignal = enabled;
}

bool MultiVideoStreamManager::legacyFrameSignalEnabled() const
{
    return m_legacyFrameSignal;
}

double MultiVideoStreamManager::captureFps(const QString& sourceId) const
{
    // Each of these getters takes a snapshot of its own, so two calls in a row may lie on either
    // side of a new frame and need not add up.
    return statisticsOf(sourceState(sourceId)).captureFps;
}

quint64 MultiVideoStreamManager::receivedFrames(const QString& sourceId) const
{
    return statisticsOf(sourceState(sourceId)).receivedFrames;
}

double MultiVideoStreamManager::renderFps(const QString& sourceId) const
{
    return statisticsOf(sourceState(sourceId)).renderFps;
}

quint64 MultiVideoStreamManager::renderedFrames(const QString& sourceId) const
{
    return statisticsOf(sourceState(sourceId)).renderedFrames;
}

quint64 MultiVideoStreamManager::droppedFrames(const QString& sourceId) const
{
    return statisticsOf(sourceState(sourceId)).droppedFrames;
}

bool MultiVideoStreamManager::setSourceEffectState(const QString& sourceId, const QString& stateJson)
{
    if (m_shuttingDown)
        return false;
    const Source source = sourceState(sourceId);
    // Text that is not JSON gives a null document, and an array is no object either, so both end
    // in the error below.
    const QJsonDocument document = QJsonDocument::fromJson(stateJson.toUtf8());
    if (!source || !document.isObject()) {
        emit sourceError(sourceId, "invalid source effect state");
        return false;
    }
    const QJsonObject state = document.object();
    // Storing and comparing happen in one step under the settings' lock, so of two threads that
    // set the same new state only one sees a change. Parsed objects are compared, so spacing and
    // the order of members do not count: {"a":1,"b":2} equals {"b":2,"a":1}.
    const auto store = [&](SourceSettings& settings) { return std::exchange(settings.effectState, state) != state; };
    // An unchanged state spares the worker an operation but still counts as success.
    if (source->settings().with(store))
        enqueueWorkerOperation(&SourceOperations::applySourceEffectStateOnWorker, sourceId, state,
                               operationGeneration());
    return true;
}

bool MultiVideoStreamManager::setSourceFinalFrameTransform(const QString& sourceId, bool flipHorizontal,
                                                           bool flipVertical, int rotationDegrees)
{
    const Source source = sourceToOperateOn(sourceId);
    if (!source)
        return false;
    // The angle is normalised once, so that the settings and the stream get the same value.
    const OrientationTransform transform{flipHorizontal, flipVertical, normalizeRightAngle(rotationDegrees)};
    source->settings().with([&](SourceSettings& settings) { settings.finalTransform = transform; });
    enqueueWorkerOperation(&SourceOperations::withStreamOnWorker, sourceId, [transform](VideoStream& stream) {
        stream.setFinalFrameTransform(transform.flipHorizontal, transform.flipVertical, transform.rotation);
    });
    return true;
}

bool MultiVideoStreamManager::retrySourceBeautyEffect(const QString& sourceId)
{
    // This one runs on the calling thread and not through the worker. It gives false for an
    // unknown source.
    return read(sourceState(sourceId), &SourceState::retryBeautyEffect);
}

QString MultiVideoStreamManager::sourceEffectRuntimeStateJson(const QString& sourceId) const
{
    return read(sourceState(sourceId), &SourceState::effectRuntimeStateJson);
}

bool MultiVideoStreamManager::requestSourceSnapshot(const QString& sourceId, const QString& filePath, quint64 requestId)
{
    // A request id of 0 is refused like an empty path. The refusal shows in the result alone, as
    // no signal is emitted for it.
    if (!sourceToOperateOn(sourceId) || filePath.isEmpty() || requestId == 0)
        return false;
    enqueueWorkerOperation(&SourceOperations::requestSourceSnapshotOnWorker, sourceId, filePath, requestId);
    return true;
}

bool MultiVideoStreamManager::startSourceRecording(const QString& sourceId, const QString& filePath)
{
    // The rate is derived from the requested fps. For an unknown source that is 0, and the other
    // overload then refuses the call because it finds no source.
    return startSourceRecording(sourceId, filePath, recordingFpsWithoutTarget(sourceFps(sourceId)));
}

bool MultiVideoStreamManager::startSourceRecording(const QString& sourceId, const QString& filePath, int targetFps)
{
    if (!sourceToOperateOn(sourceId) || filePath.isEmpty() || !isAcceptableTargetFps(targetFps))
        return false;
    enqueueWorkerOperation(&SourceOperations::startSourceRecordingOnWorker, sourceId, filePath, targetFps);
    return true;
}

bool MultiVideoStreamManager::stopSourceRecording(const QString& sourceId)
{
    if (!sourceToOperateOn(sourceId))
        return false;
    enqueueWorkerOperation(&SourceOperations::stopSourceRecordingOnWorker, sourceId);
    return true;
}

bool MultiVideoStreamManager::startSourceRecordingWithAudio(const QString& sourceId, const QString& filePath,
                                                            int targetFps, const QString& requestJson)
{
    // ask() is used in place of post() because the caller wants the operation's own answer, not
    // just word that it is queued. Source, path and rate are passed on unchecked.
    return !m_shuttingDown
        && m_worker->ask(std::bind_front(&SourceOperations::startSourceRecordingWithAudioOnWorker, m_operations,
                                         sourceId, filePath, targetFps, requestJson));
}

bool MultiVideoStreamManager::stopSourceRecordingWithAudio(const QString& sourceId, const QString& sessionId)
{
    // Answered by the worker like the start. The session id goes along unchecked.
    return !m_shuttingDown
        && m_worker->ask(std::bind_front(&SourceOperations::stopSourceRecordingWithAudioOnWorker, m_operations,
                                         sourceId, sessionId));
}

bool MultiVideoStreamManager::takeLatestFrame(const QString& sourceId, quint64 previewConsumerId,
                                              VideoFrameDescriptor& descriptor)
{
    const Source source = sourceState(sourceId);
    const VideoFrame frame = source ? source->frames().takeLatestFrame(previewConsumerId) : VideoFrame();
    // False covers an unknown source, one without a frame, and a frame that this consumer has
    // already had. The descriptor is left as it was in each case.
    if (!frame.isValid())
        return false;
    // The source pointer is still held here, so the camera id can be read even if the source has
    // been removed since the lookup.
    descriptor = {
        .sourceId = sourceId,
        .cameraId = source->cameraId(),
        .pixelFormat = QStringLiteral("NV12"),
        .data = exactFrameBytes(frame),
        .width = frame.width(),
        .height = frame.height(),
        .timestampMs = frame.timestampMs(),
        .sequence = frame.sequence(),
        .generation = frame.generation(),
        .orientation = frame.m_orientation,
    };
    return true;
}

void MultiVideoStreamManager::markFrameRendered(const QString& sourceId, quint64 sequence)
{
    // A compositor may report a frame after its source has been removed; the report is then
    // dropped.
    if (const Source source = sourceState(sourceId))
        source->frames().markFrameRendered(sequence);
}

void MultiVideoStreamManager::unregister_preview_consumer(quint64 previewConsumerId)
{
    // Each source keeps its own table of consumers, so the id has to be removed from every one of
    // them. Otherwise its entry would stay until that source's frame is cleared.
    for (const Source& source : m_registry->sources())
        source->frames().unregisterConsumer(previewConsumerId);
}

// Called from the constructor's initialiser list, so it may rely on nothing but the QObject base,
// which is complete by then. The callbacks store the pointer and touch the manager only when an
// event fires.
std::shared_ptr<const ManagerEvents> MultiVideoStreamManager::makeEvents()
{
    // The switch is a member of the manager, so the pointer is tested before it.
    const auto legacyFrames = [manager = QPointer(this)](const auto&... arguments) {
        if (manager && manager->m_legacyFrameSignal)
            emit manager->sourceFrameReceived(arguments...);
    };
    // Designated initialisers have to follow the order in which ManagerEvents declares its
    // members. A new event needs its line here as well: a member left out is an empty
    // std::function, which throws when it is called.
    return std::make_shared<const ManagerEvents>(ManagerEvents{
        .sourceEffectRuntimeStateChanged = emitter(this, &Manager::sourceEffectRuntimeStateChanged),
        .sourceFormatObservationChanged = emitter(this, &Manager::sourceFormatObservationChanged),
        .sourceFormatRequestFinished = emitter(this, &Manager::sourceFormatRequestFinished),
        .sourceStarted = emitter(this, &Manager::sourceStarted),
        .sourceStopped = emitter(this, &Manager::sourceStopped),
        .sourceFrameAvailable = emitter(this, &Manager::sourceFrameAvailable),
        .sourceFrameReceived = legacyFrames,
        .sourceFinalFrameSizeChanged = emitter(this, &Manager::sourceFinalFrameSizeChanged),
        .sourceCameraOrientationChanged = emitter(this, &Manager::sourceCameraOrientationChanged),
        .sourceFrameCleared = emitter(this, &Manager::sourceFrameCleared),
        .sourceStatsChanged = emitter(this, &Manager::sourceStatsChanged),
        .sourceError = emitter(this, &Manager::sourceError),
        .sourceStartAvailabilityProbed = emitter(this, &Manager::sourceStartAvailabilityProbed),
        .sourceLifecycleChanged = emitter(this, &Manager::sourceLifecycleChanged),
        .sourceResolutionCapabilitiesChanged = emitter(this, &Manager::sourceResolutionCapabilitiesChanged),
        .sourceCaptureFormatStateChanged = emitter(this, &Manager::sourceCaptureFormatStateChanged),
        .captureStateChanged = emitter(this, &Manager::captureStateChanged),
        .sourceOperationFinished = emitter(this, &Manager::sourceOperationFinished),
        .sourceFormatChangeFinished = emitter(this, &Manager::sourceFormatChangeFinished),
        .sourceSnapshotCompleted = emitter(this, &Manager::sourceSnapshotCompleted),
        .sourceRecordingStarted = emitter(this, &Manager::sourceRecordingStarted),
        .sourceRecordingStopped = emitter(this, &Manager::sourceRecordingStopped),
        .sourceRecordingAudioStateChanged = emitter(this, &Manager::sourceRecordingAudioStateChanged),
        .sourceRecordingAudioRequestRejected = emitter(this, &Manager::sourceRecordingAudioRequestRejected),
        .sourceRecordingFailed = emitter(this, &Manager::sourceRecordingFailed),
        .sourceRecordingWarning = emitter(this, &Manager::sourceRecordingWarning),
        .operationFailed = emitter(this, &Manager::operationFailed),
    });
}

MultiVideoStreamManager::Source MultiVideoStreamManager::sourceState(const QString& sourceId) const
{
    return m_registry->find(sourceId);
}

MultiVideoStreamManager::Source MultiVideoStreamManager::sourceToOperateOn(const QString& sourceId) const
{
    // Null during shutdown too, so a caller needs one test for both cases. Plain queries use
    // sourceState() and go on answering.
    return m_shuttingDown ? nullptr : sourceState(sourceId);
}

bool MultiVideoStreamManager::changeFormat(const Source& source, const SourceFormat& format, const QString& requestId)
{
    // Opening on the caller's thread makes sourceWidth() and the like show the new format at once.
    const quint64 revision = source->formats().open(format, requestId, "new_format_request");
    // The source was closed by a removal after the caller had looked it up.
    if (revision == 0)
        return false;
    // Just the number is posted, and the format is fetched when the worker submits it. After two
    // quick changes with revisions 1 and 2, submitting 1 yields nothing, so the stream is spared
    // the outdated format.
    enqueueWorkerOperation(&SourceOperations::setSourceResolutionOnWorker, source, revision, operationGeneration());
    emit sourceStatsChanged(source->sourceId());
    return true;
}
