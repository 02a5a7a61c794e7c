#pragma once

#include "manager/source_registry.h"

namespace rerovo_vuz {

/// The worker's half of the manager's operations, with their reports. Worker only.
///
/// One that takes a source does nothing once that source is removed. One that takes an id acts on whichever source
/// has the id by then.
class SourceOperations {
public:
    using Source = SourceRegistry::Source;

    SourceOperations(std::shared_ptr<SourceRegistry> registry, std::shared_ptr<const ManagerEvents> events);

    void createSourceStreamOnWorker(const QString& sourceId, quint64 generation);
    void removeSourceOnWorker(const Source& removed, quint64 generation);
    /// Closes every camera, but deletes no stream.
    void closeSourcesOnWorker();
    void cleanupSourcesOnWorker();

    void startSourceOnWorker(const Source& source, quint64 generation);
    void stopSourceOnWorker(const Source& source, quint64 generation);
    void startAllOnWorker(const QStringList& sourceIds, quint64 generation);
    void stopAllOnWorker(const QStringList& sourceIds, quint64 generation);
    void notifyDevicesChangedOnWorker(const QStringList& sourceIds, const QString& reason);
    void probeSourceStartAvailabilityOnWorker(const QString& sourceId, quint64 requestGeneration);

    void setSourceResolutionOnWorker(const Source& source, quint64 revision, quint64 generation);
    void applyDefaultLoadPolicyOnWorker(quint64 generation);

    void applySourceEffectStateOnWorker(const QString& sourceId, const QJsonObject& state, quint64 generation);
    void requestSourceSnapshotOnWorker(const QString& sourceId, const QString& filePath, quint64 requestId);
    void startSourceRecordingOnWorker(const QString& sourceId, const QString& filePath, int targetFps);
    void stopSourceRecordingOnWorker(const QString& sourceId);
    bool startSourceRecordingWithAudioOnWorker(const QString& sourceId, const QString& filePath, int targetFps,
                                               const QString& requestJson);
    bool stopSourceRecordingWithAudioOnWorker(const QString& sourceId, const QString& sessionId);
    /// For settings that nobody reports on.
    void withStreamOnWorker(const QString& sourceId, const std::function<void(VideoStream&)>& use);

private:
    Source liveSource(const QString& sourceId) const;
    VideoStream* streamOf(const QString& sourceId) const;
    /// An empty `error` is success.
    void report(const QString& sourceId, const QString& operation, quint64 generation, const QString& error) const;

    const std::shared_ptr<SourceRegistry> m_registry;
    const std::shared_ptr<const ManagerEvents> m_events;
};

} // namespace rerovo_vuz
