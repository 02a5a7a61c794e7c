#pragma once

#include <rerovo_vuz/base/export.h>
#include <rerovo_vuz/camera/source_format.h>
#include <rerovo_vuz/frames/video_frame.h>

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace rerovo_vuz {
class SourceOperations;
class SourceRegistry;
class SourceState;
class WorkerThread;
struct ManagerEvents;
struct SourceFormat;
} // namespace rerovo_vuz

/// Several cameras at once, each a *source* under an id of the caller's choice.
///
/// Any thread may call any method, and none waits for a camera: the work is queued for one worker thread, which owns
/// a VideoStream for each source. A true result means accepted; the outcome comes as a signal. Signals come from
/// several threads.
class REROVO_VUZ_EXPORT MultiVideoStreamManager : public QObject {
    Q_OBJECT

public:
    explicit MultiVideoStreamManager(QObject* parent = nullptr);
    /// Closes every camera before it returns. Work that is still queued is dropped without a report.
    ~MultiVideoStreamManager() override;

    // Sources

    bool addSource(const QString& sourceId, const QString& cameraId, int width, int height, int fps);
    bool removeSource(const QString& sourceId);
    void clearSources();
    bool hasSource(const QString& sourceId) const;
    /// In the order of adding.
    QStringList sourceIds() const;
    QString sourceCameraId(const QString& sourceId) const;
    /// The first source added, until another is chosen. Empty for none.
    QString focusedSource() const;
    bool setFocusedSource(const QString& sourceId);
    /// A number of the caller's own, echoed in the results of the operations queued from now on.
    void setOperationGeneration(quint64 generation);

    // Running

    /// A missing camera is no failure: the source waits for it.
    bool startSource(const QString& sourceId);
    void stopSource(const QString& sourceId);
    void startAll();
    void stopAll();
    void notifyDevicesChanged(const QString& reason);
    void probeSourceStartAvailability(const QString& sourceId, quint64 requestGeneration = 0);
    bool isSourceRunning(const QString& sourceId) const;
    QString sourceLastError(const QString& sourceId) const;
    QString sourceLifecycleStateJson(const QString& sourceId) const;

    // Capture format

    /// Exactly one sourceFormatRequestFinished() answers an accepted request.
    bool requestSourceFormat(const QString& sourceId, const QString& requestId, int width, int height, int fps,
                             VideoSourceCodec codec, SourceFormatMatchPolicy policy);
    /// The same under a request id of the manager's making.
    bool setSourceFormat(const QString& sourceId, int width, int height, int fps, VideoSourceCodec codec,
                         SourceFormatMatchPolicy policy);
    bool setSourceResolution(const QString& sourceId, int width, int height, int fps);
    /// From five sources on, sets all but the focused one to 1280 x 720 at 30 fps if they ask for more.
    void applyDefaultLoadPolicy();
    void setSourceAutomaticFormatRecoveryAllowed(const QString& sourceId, bool allowed);
    void setSourceInitialActiveFormatEnabled(const QString& sourceId, bool enabled);
    void setSourceSharedCaptureFallbackEnabled(const QString& sourceId, bool enabled);
    /// The format asked for, which need not be the one delivered.
    int sourceWidth(const QString& sourceId) const;
    int sourceHeight(const QString& sourceId) const;
    int sourceFps(const QString& sourceId) const;
    QString sourceCaptureFormatStateJson(const QString& sourceId) const;
    QString sourceFormatObservationStateJson(const QString& sourceId) const;
    /// Tells a source from an earlier one of the same id.
    QString sourceFormatBindingId(const QString& sourceId) const;

    // Frames

    /// Each frame once per token, or every time for the token 0. Invalid when there is none.
    VideoFrame takeLatestFocusedFrame(quintptr consumerToken);
    void clearSourceFrame(const QString& sourceId);
    /// Whether sourceFrameReceived() is emitted.
    void setLegacyFrameSignalEnabled(bool enabled);
    bool legacyFrameSignalEnabled() const;
    double captureFps(const QString& sourceId) const;
    quint64 receivedFrames(const QString& sourceId) const;
    /// These three count what compositors have drawn and skipped.
    double renderFps(const QString& sourceId) const;
    quint64 renderedFrames(const QString& sourceId) const;
    quint64 droppedFrames(const QString& sourceId) const;

    // Effects and files

    /// Sets all effects at once: those that the object leaves out go back to their defaults.
    bool setSourceEffectState(const QString& sourceId, const QString& stateJson);
    bool setSourceFinalFrameTransform(const QString& sourceId, bool flipHorizontal, bool flipVertical,
                                      int rotationDegrees);
    bool retrySourceBeautyEffect(const QString& sourceId);
    QString sourceEffectRuntimeStateJson(const QString& sourceId) const;
    bool requestSourceSnapshot(const QString& sourceId, const QString& filePath, quint64 requestId);
    /// At the source's requested frame rate.
    bool startSourceRecording(const QString& sourceId, const QString& filePath);
    bool startSourceRecording(const QString& sourceId, const QString& filePath, int targetFps);
    bool stopSourceRecording(const QString& sourceId);
    /// These two wait for the worker, which waits for the stream. So they are not for a slot that is connected directly
    /// to a signal of a source.
    bool startSourceRecordingWithAudio(const QString& sourceId, const QString& filePath, int targetFps,
                                       const QString& requestJson);
    bool stopSourceRecordingWithAudio(const QString& sourceId, const QString& sessionId);

signals:
    void sourceEffectRuntimeStateChanged(const QString& sourceId, const QString& stateJson);
    void sourceFormatObservationChanged(const QString& sourceId, const QString& stateJson);
    void sourceFormatRequestFinished(const QString& sourceId, const QString& requestId, const QString& resultJson);
    void sourceAdded(const QString& sourceId);
    void sourceRemoved(const QString& sourceId);
    void sourceStarted(const QString& sourceId);
    void sourceStopped(const QString& sourceId);
    void sourceFrameAvailable(const QString& sourceId);
    void sourceFrameReceived(const QString& sourceId, const QByteArray& data, int width, int height);
    void sourceFinalFrameSizeChanged(const QString& sourceId, int width, int height);
    void sourceCameraOrientationChanged(const QString& sourceId, int rawRollDegrees, int normalizedRotation,
                                        quint64 revision);
    void sourceFrameCleared(const QString& sourceId);
    void sourceStatsChanged(const QString& sourceId);
    void sourceError(const QString& sourceId, const QString& error);
    void sourceStartAvailabilityProbed(const QString& sourceId, quint64 requestGeneration, const QString& resultJson);
    void sourceLifecycleChanged(const QString& sourceId, const QString& stateJson);
    void sourceResolutionCapabilitiesChanged(const QString& sourceId, const QString& stateJson);
    void sourceCaptureFormatStateChanged(const QString& sourceId, const QString& stateJson);
    void captureStateChanged(bool running, quint64 generation, const QString& reason);
    void sourceOperationFinished(const QString& sourceId, const QString& operation, bool ok, quint64 generation,
                                 const QString& error);
    void sourceFormatChangeFinished(const QString& sourceId, quint64 revision, bool ok, const QString& error);
    void sourceSnapshotCompleted(const QString& sourceId, quint64 requestId, const QString& filePath, bool success,
                                 const QString& errorCode);
    void sourceRecordingStarted(const QString& sourceId, const QString& filePath);
    void sourceRecordingStopped(const QString& sourceId, const QString& filePath);
    void sourceRecordingAudioStateChanged(const QString& sourceId, const QString& stateJson);
    void sourceRecordingAudioRequestRejected(const QString& sourceId, const QString& rejectionJson);
    void sourceRecordingFailed(const QString& sourceId, const QString& operation, const QString& filePath,
                               const QString& error);
    void sourceRecordingWarning(const QString& sourceId, const QString& code, const QString& filePath,
                                const QString& message);
    void operationFailed(const QString& operation, const QString& sourceId, quint64 generation, const QString& error);

private:
    friend class D3D11VideoCompositorWidget;
    friend class VideoCompositorWidget;

    struct VideoFrameDescriptor {
        QString sourceId;
        QString cameraId;
        QString pixelFormat;
        QByteArray data;
        quint64 reserved = 0;
        int width = 0;
        int height = 0;
        qint64 timestampMs = 0;
        quint64 sequence = 0;
        quint64 generation = 0;
        rerovo_vuz::FrameOrientationSnapshot orientation;
    };

    // For the compositors

    /// False, with `descriptor` untouched, when there is no frame that this consumer has not had.
    bool takeLatestFrame(const QString& sourceId, quint64 previewConsumerId, VideoFrameDescriptor& descriptor);
    void markFrameRendered(const QString& sourceId, quint64 sequence);
    void unregister_preview_consumer(quint64 previewConsumerId);

    using Source = std::shared_ptr<rerovo_vuz::SourceState>;

    std::shared_ptr<const rerovo_vuz::ManagerEvents> makeEvents();
    Source sourceState(const QString& sourceId) const;
    /// Null also while the manager is being destroyed.
    Source sourceToOperateOn(const QString& sourceId) const;
    quint64 operationGeneration() const { return m_operationGeneration; }
    /// Queues a method of SourceOperations with copies of its arguments.
    template <class Operation, class... Arguments>
    void enqueueWorkerOperation(Operation operation, Arguments... arguments);
    bool changeFormat(const Source& source, const rerovo_vuz::SourceFormat& format, const QString& requestId);

    std::atomic<bool> m_shuttingDown = false;
    std::atomic<bool> m_legacyFrameSignal = false;
    std::atomic<quint64> m_operationGeneration = 0;
    // Shared with the worker, whose work under way may outlast the manager.
    std::shared_ptr<const rerovo_vuz::ManagerEvents> m_events;
    std::shared_ptr<rerovo_vuz::SourceRegistry> m_registry;
    std::shared_ptr<rerovo_vuz::SourceOperations> m_operations;
    std::unique_ptr<rerovo_vuz::WorkerThread> m_worker;
};
