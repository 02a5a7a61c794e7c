#pragma once

#include "base/guarded.h"
#include "frames/orientation.h"
#include "manager/format_revisions.h"
#include "manager/frame_store.h"

#include <QMetaObject>

#include <atomic>
#include <memory>
#include <vector>

class VideoStream;

namespace rerovo_vuz {

inline constexpr const char* kSourceNotFound = "source not found";
inline constexpr const char* kSourceStreamNotReady = "source stream not ready";

/// What the caller has set, kept for a stream that is made later.
struct SourceSettings {
    QJsonObject effectState;
    OrientationTransform finalTransform;
    bool sharedCaptureFallbackEnabled = false;
    bool initialActiveFormatEnabled = false;
    bool automaticFormatRecoveryAllowed = true;
};

/// One source: it owns the stream, and passes the stream's signals on under its id.
///
/// The stream is made, controlled and deleted on the worker. The getters are for any thread.
class SourceState : public std::enable_shared_from_this<SourceState> {
public:
    SourceState(QString sourceId, QString cameraId, const SourceFormat& format,
                std::shared_ptr<const ManagerEvents> events);
    SourceState(const SourceState&) = delete;
    SourceState& operator=(const SourceState&) = delete;
    ~SourceState();

    const QString& sourceId() const { return m_identity.sourceId; }
    const QString& cameraId() const { return m_identity.cameraId; }
    const QString& bindingId() const { return m_identity.bindingId; }
    FrameStore& frames() { return m_frames; }
    FormatRevisions& formats() { return m_formats; }
    Guarded<SourceSettings>& settings() { return m_settings; }

    /// From now on the id may be another source's, so this one's frames and states are no longer passed on.
    void markRemoved() { m_alive = false; }
    bool isAlive() const { return m_alive; }
    bool isRunning() const { return m_running; }
    QString lastError() const { return m_lastError.get(); }

    // Empty or false without a stream.
    QString lifecycleStateJson() const;
    QString captureFormatStateJson() const;
    QString formatObservationStateJson() const;
    QString effectRuntimeStateJson() const;
    bool retryBeautyEffect();

    // Worker only. A text is the error, which has been announced; it is empty on success.

    VideoStream* stream() const;
    /// Replaces the stream that there may be.
    [[nodiscard]] QString createStream();
    [[nodiscard]] QString start();
    void stop();
    /// Ends what is pending and closes the camera, which is safe inside a signal of the stream.
    void closeStream();
    void destroyStream();

private:
    std::unique_ptr<VideoStream> newConfiguredStream();
    void connectRelays(VideoStream& stream);
    /// Calls `handler` directly, for as long as the stream is this source's and the source is not removed.
    template <class Handler, class... Arguments>
    void relay(VideoStream& stream, void (VideoStream::*signal)(Arguments...), Handler handler);
    /// Emits `event` with the source id in front of the signal's arguments.
    template <class Event, class... Arguments>
    void forward(VideoStream& stream, void (VideoStream::*signal)(Arguments...), const Event& event);
    void disconnectRelays();

    void relayStreamStopped();
    void relayStreamLifecycle(const QString& stateJson);
    void failStart(const QString& error);

    QString readStream(QString (VideoStream::*getter)() const) const;
    QString withSourceBindingId(const QString& stateJson) const;
    QString withSourceIds(const QString& stateJson) const;

    const SourceIdentity m_identity;
    const std::shared_ptr<const ManagerEvents> m_events;
    FrameStore m_frames;
    FormatRevisions m_formats;
    Guarded<SourceSettings> m_settings;

    std::atomic<bool> m_alive = true;
    std::atomic<bool> m_running = false;
    Guarded<QString> m_lastError;
    /// Other threads hold this lock while they ask the stream something, which keeps the worker from deleting it.
    Guarded<std::unique_ptr<VideoStream>> m_stream;
    std::vector<QMetaObject::Connection> m_relays;
};

void applyFormatToStream(VideoStream& stream, const SourceFormat& format);

} // namespace rerovo_vuz
