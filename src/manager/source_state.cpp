#include "manager/source_state.h"

#include "base/qt_json.h"
#include "manager/effect_state.h"
#include "stream/video_stream.h"

namespace rerovo_vuz {
namespace {

QString nextBindingId()
{
    static std::atomic<quint64> counter = 0;
    return QString::number(++counter);
}

} // namespace

template <class Handler, class... Arguments>
void SourceState::relay(VideoStream& stream, void (VideoStream::*signal)(Arguments...), Handler handler)
{
    // Weak, because the source owns the stream that owns the connection.
    const auto slot = [weak = weak_from_this(), sender = &stream, handler](Arguments... arguments) {
        const std::shared_ptr<SourceState> self = weak.lock();
        if (self && self->isAlive() && self->stream() == sender)
            handler(arguments...);
    };
    m_relays.push_back(QObject::connect(&stream, signal, slot));
}

template <class Event, class... Arguments>
void SourceState::forward(VideoStream& stream, void (VideoStream::*signal)(Arguments...), const Event& event)
{
    m_relays.push_back(QObject::connect(
        &stream, signal, [event, sourceId = sourceId()](Arguments... arguments) { event(sourceId, arguments...); }));
}

SourceState::SourceState(QString sourceId, QString cameraId, const SourceFormat& format,
                         std::shared_ptr<const ManagerEvents> events)
    : m_identity{std::move(sourceId), std::move(cameraId), nextBindingId()}
    , m_events(std::move(events))
    , m_frames(m_identity.sourceId, *m_events)
    , m_formats(m_identity, format, *m_events,
                {.observation = [this] { return readStream(&VideoStream::formatObservationStateJson); },
                 .captureFormat = [this] { return captureFormatStateJson(); }})
{
}

SourceState::~SourceState() = default;

QString SourceState::lifecycleStateJson() const
{
    return readStream(&VideoStream::streamLifecycleStateJson);
}

QString SourceState::captureFormatStateJson() const
{
    return readStream(&VideoStream::captureFormatStateJson);
}

QString SourceState::formatObservationStateJson() const
{
    const QString json = readStream(&VideoStream::formatObservationStateJson);
    return json.isEmpty() ? json : withSourceBindingId(json);
}

QString SourceState::effectRuntimeStateJson() const
{
    const QString json = readStream(&VideoStream::effectRuntimeStateJson);
    return json.isEmpty() ? json : withSourceIds(json);
}

bool SourceState::retryBeautyEffect()
{
    return m_stream.with([](const auto& stream) {
        if (stream)
            stream->retryBeautyEffect();
        return stream != nullptr;
    });
}

VideoStream* SourceState::stream() const
{
    return m_stream.with([](const auto& stream) { return stream.get(); });
}

QString SourceState::createStream()
{
    QString error;
    try {
        std::unique_ptr<VideoStream> stream = newConfiguredStream();
        disconnectRelays();
        connectRelays(*stream);
        m_stream.set(std::move(stream));
        m_running = false;
    } catch (const std::exception& failure) {
        error = *failure.what() ? failure.what() : "unknown addSource failure";
    }
    m_lastError.set(error);
    if (!error.isEmpty())
        m_events->sourceError(sourceId(), error);
    return error;
}

QString SourceState::start()
{
    VideoStream* current = stream();
    if (!current) {
        failStart(kSourceStreamNotReady);
        return kSourceStreamNotReady;
    }

    // The stream is asked even if it seems to run: that news may be older than a stop. Asking twice does no harm.
    const bool seemsRunning = m_running;
    if (!seemsRunning)
        m_lastError.set({});
    m_frames.setAccepting(true);
    if (!current->requestStart()) {
        const QString failure = current->lastStartErrorJson();
        const QString error = failure.isEmpty() ? "failed to start stream" : failure;
        failStart(error);
        return error;
    }
    if (!seemsRunning)
        m_events->sourceStatsChanged(sourceId());
    return {};
}

void SourceState::stop()
{
    m_formats.cancelForStop();
    if (VideoStream* current = stream())
        current->requestStop();
    m_running = false;
    m_frames.setAccepting(false);
    m_frames.clearLatestFrame();
    m_events->sourceStatsChanged(sourceId());
}

void SourceState::closeStream()
{
    markRemoved();
    m_running = false;
    m_formats.close("source_destroyed");
    m_formats.cancelRevisionForRemoval();
    disconnectRelays();
    if (VideoStream* current = stream())
        current->stopStream();
}

void SourceState::destroyStream()
{
    closeStream();
    m_stream.set(nullptr);
}

std::unique_ptr<VideoStream> SourceState::newConfiguredStream()
{
    const SourceSettings settings = m_settings.get();
    // The later of the two wins: a format that the caller has chosen, else the one that the camera is in.
    const bool formatComesLast = settings.initialActiveFormatEnabled && m_formats.wasChanged();

    auto stream = std::make_unique<VideoStream>();
    stream->setCameraId(cameraId().toStdString());
    if (formatComesLast)
        stream->setInitialActiveFormatEnabled(true);
    applyFormatToStream(*stream, m_formats.requested());
    stream->setLegacyFrameSignalEnabled(false);
    stream->setSharedCaptureFallbackEnabled(settings.sharedCaptureFallbackEnabled);
    if (!formatComesLast)
        stream->setInitialActiveFormatEnabled(settings.initialActiveFormatEnabled);
    stream->setAutomaticFormatRecoveryAllowed(settings.automaticFormatRecoveryAllowed);
    applyEffectStateToStream(*stream, parseEffectState(settings.effectState));
    const auto& [flipHorizontal, flipVertical, rotation] = settings.finalTransform;
    stream->setFinalFrameTransform(flipHorizontal, flipVertical, rotation);
    return stream;
}

void SourceState::connectRelays(VideoStream& stream)
{
    relay(stream, &VideoStream::finalFrameAvailable, [this, &stream, consumerId = stream.registerFrameConsumer()] {
        m_frames.storeFrame(stream.takeLatestFrame(consumerId));
    });
    relay(stream, &VideoStream::stopped, std::bind_front(&SourceState::relayStreamStopped, this));
    relay(stream, &VideoStream::streamStartFailed, std::bind_front(&SourceState::failStart, this));
    relay(stream, &VideoStream::streamLifecycleChanged, std::bind_front(&SourceState::relayStreamLifecycle, this));
    relay(stream, &VideoStream::formatRequestFinished, std::bind_front(&FormatRevisions::onStreamResult, &m_formats));
    relay(stream, &VideoStream::formatObservationChanged, [this](const QString& json) {
        m_events->sourceFormatObservationChanged(sourceId(), withSourceBindingId(json));
    });
    relay(stream, &VideoStream::resolutionCapabilitiesChanged, [this](const QString& json) {
        m_events->sourceResolutionCapabilitiesChanged(sourceId(), withSourceBindingId(json));
    });
    relay(stream, &VideoStream::effectRuntimeStateChanged,
          [this](const QString& json) { m_events->sourceEffectRuntimeStateChanged(sourceId(), withSourceIds(json)); });

    forward(stream, &VideoStream::captureFormatStateChanged, m_events->sourceCaptureFormatStateChanged);
    forward(stream, &VideoStream::cameraOrientationChanged, m_events->sourceCameraOrientationChanged);
    forward(stream, &VideoStream::snapshotCompleted, m_events->sourceSnapshotCompleted);
    forward(stream, &VideoStream::recordingStarted, m_events->sourceRecordingStarted);
    forward(stream, &VideoStream::recordingStopped, m_events->sourceRecordingStopped);
    forward(stream, &VideoStream::recordingFailed, m_events->sourceRecordingFailed);
    forward(stream, &VideoStream::recordingWarning, m_events->sourceRecordingWarning);
    forward(stream, &VideoStream::recordingAudioStateChanged, m_events->sourceRecordingAudioStateChanged);
    forward(stream, &VideoStream::recordingAudioRequestRejected, m_events->sourceRecordingAudioRequestRejected);
}

void SourceState::disconnectRelays()
{
    for (const QMetaObject::Connection& connection : std::exchange(m_relays, {}))
        QObject::disconnect(connection);
}

void SourceState::relayStreamStopped()
{
    m_running = false;
    m_events->sourceStopped(sourceId());
}

void SourceState::relayStreamLifecycle(const QString& stateJson)
{
    const QJsonObject lifecycle = parseJsonObject(stateJson);
    const QString state = lifecycle["state"].toString();
    const bool failedForGood = state == "terminal_failed";
    const bool ready = lifecycle["ready"].toBool(state == "running");
    const QJsonObject error = lifecycle["error"].toObject();

    m_lastError.set(error.isEmpty() ? QString() : compactJson(error));
    const bool wasRunning = m_running.exchange(ready);

    m_events->sourceLifecycleChanged(sourceId(), stateJson);
    if (ready && !wasRunning)
        m_events->sourceStarted(sourceId());
    else if (wasRunning && !ready && (state == "stopped" || failedForGood))
        m_events->sourceStopped(sourceId());
    if (failedForGood) {
        m_events->sourceError(sourceId(), stateJson);
        m_formats.failPendingFormatChange(stateJson);
    }
    m_events->sourceStatsChanged(sourceId());
}

void SourceState::failStart(const QString& error)
{
    m_running = false;
    m_lastError.set(error);
    m_formats.failPendingFormatChange(error);
    m_events->sourceError(sourceId(), error);
}

QString SourceState::readStream(QString (VideoStream::*getter)() const) const
{
    return m_stream.with([getter](const auto& stream) { return stream ? std::invoke(getter, *stream) : QString(); });
}

QString SourceState::withSourceBindingId(const QString& stateJson) const
{
    QJsonObject document = parseJsonObject(stateJson);
    document["source_binding_id"] = bindingId();
    return compactJson(document);
}

QString SourceState::withSourceIds(const QString& stateJson) const
{
    QJsonObject document = parseJsonObject(stateJson);
    document["source_id"] = sourceId();
    document["source_binding_id"] = bindingId();
    return compactJson(document);
}

void applyFormatToStream(VideoStream& stream, const SourceFormat& format)
{
    if (format.isExplicit)
        stream.setSourceFormat(format.width, format.height, format.fps, format.codec, format.policy);
    else
        stream.setResolution(format.width, format.height, format.fps);
}

} // namespace rerovo_vuz
