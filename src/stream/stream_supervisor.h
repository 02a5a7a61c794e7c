#pragma once

#include "stream/camera_session.h"
#include "stream/format_transactions.h"
#include "stream/managed_stream_lifecycle.h"

namespace rerovo_vuz {

/// Decides when a stream's camera runs. Any thread, unless a method says otherwise.
///
/// A plain stream runs from startStream() until it is stopped or fails. A managed one is kept running: a watchdog
/// waits for its first frame, and every recoverable failure leads to another attempt after a growing delay.
/// ManagedStreamLifecycle says what may happen; this class makes it happen.
class StreamSupervisor final : public SessionListener {
public:
    struct Signals {
        std::function<void()> stopped;
        std::function<void(const QString&)> streamStartFailed;
        std::function<void(const QString&)> streamLifecycleChanged;
    };

    StreamSupervisor(StreamContext stream, CameraSession& session, StartFailureRecord& failures,
                     FormatTransactions& transactions, FrameDelivery& delivery, Signals emitters);

    bool startStream();
    void stopStream();
    bool requestStart();
    void requestStop();
    void notifyDeviceChanged(const QString& reason);
    QString probeStartAvailability() const;
    /// `whileStopped` runs on the operation queue before a managed stream starts again, also for an unchanged id.
    void setCameraId(const std::string& cameraId, const std::function<void()>& whileStopped);
    /// For the stream's destructor: the last stop, which is not announced.
    void shutDown() noexcept;

    const ManagedStreamLifecycle& lifecycle() const { return m_managedLifecycle; }

    enum class Restart { Managed, Succeeded, Failed };
    /// Operation queue, while the camera runs. Stops it, calls `change` and starts it again.
    Restart restartAround(const QString& reason, const std::function<void()>& change);

    void devicesEnumerated(bool found, int deviceCount) override;
    void generationOpened(Camera& camera, quint64 generation) override;
    void firstFrameArrived(Camera& camera, quint64 generation) override;

private:
    // On the operation queue. A plain `generation` is the lifecycle's.
    void managedStartAttempt(quint64 generation, const QString& reason);
    void handleManagedFirstFrame(quint64 callbackGeneration);
    void handleManagedFailure(quint64 generation, const CameraStartFailureInfo& failure, const QString& reason);
    void handleCameraAsyncStartFailure(quint64 callbackGeneration);
    void scheduleFirstFrameWatchdog(quint64 generation);
    void scheduleManagedProbe(quint64 generation);
    void managedProbe(quint64 generation);
    void stopAndAnnounce();

    /// Runs `step` on the queue after `delay`, if the stream has stayed in `state` and no other timer was set.
    void schedule(std::chrono::milliseconds delay, quint64 generation, ManagedStreamState state,
                  std::function<void()> step);
    void invalidateManagedTimers() { ++m_timerToken; }
    void emitManagedLifecycle() { m_announcer.announce(); }

    const StreamContext m_stream;
    CameraSession& m_session;
    StartFailureRecord& m_failures;
    FormatTransactions& m_transactions;
    FrameDelivery& m_delivery;
    const Signals m_signals;
    ManagedStreamLifecycle m_managedLifecycle;
    DocumentAnnouncer m_announcer;
    /// The watchdog and the probe belong to different states, so one token serves both. Operation queue only: a
    /// request from another thread ends the lifecycle's generation, which cancels a timer just as well.
    quint64 m_timerToken = 0;
};

} // namespace rerovo_vuz
