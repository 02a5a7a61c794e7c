#pragma once

#include "base/guarded.h"

#include <QString>

namespace rerovo_vuz {

enum class ManagedStreamState {
    Stopped = 0,
    Starting = 1,
    AwaitingFirstFrame = 2,
    Running = 3,
    /// Hosts know this state, but none of our platforms reports interruptions.
    Interrupted = 4,
    WaitingForDevice = 5,
    Recovering = 6,
    TerminalFailed = 7,
};

/// The back-off before a probe. Each camera has a jitter of its own, so that cameras do not retry in step.
int managedRetryDelayMs(int attempt, const QString& cameraId);

/// What the host wants of a managed stream, and how far the stream has come. Any thread.
///
/// It decides which transitions may happen and does nothing else: no signal, no timer, no log. A mark names the
/// generation under which its step was scheduled, and is refused once the host has asked for something else. This
/// generation counts the host's wishes; it is not the stream's callback generation, which counts camera sessions.
class ManagedStreamLifecycle {
public:
    static QString stateName(ManagedStreamState state);

    bool desiredRunning() const { return m_record.get().desiredRunning; }
    quint64 generation() const { return m_record.get().generation; }
    ManagedStreamState state() const { return m_record.get().state; }
    bool isCurrent(quint64 generation) const { return m_record.get().isCurrent(generation); }
    int nextRetryDelayMs() const;
    QString snapshotJson() const;

    /// False without a camera id. Changes nothing while the stream is wanted and has not given up.
    bool requestStart();
    void requestStop(const QString& reason);
    void setCameraId(const QString& cameraId);

    // Each mark returns whether it applied.
    bool markNativeStarted(quint64 generation, const QString& reason);
    bool markFirstFrame(quint64 generation);
    bool markWaitingForDevice(quint64 generation, const QString& reason, const QString& errorJson);
    bool markTerminalFailure(quint64 generation, const QString& reason, const QString& errorJson);
    bool markProbing(quint64 generation);
    bool markRecovering(quint64 generation, const QString& reason);
    bool markDeviceChanged(quint64 generation, const QString& wakeReason);

    void recordEnumeration(quint64 generation, quint64 deviceEpoch, const QString& source, bool devicePresent,
                           int deviceCount);
    void setUvcPresent(quint64 generation, bool present);

private:
    /// What the last managed start saw of the device list.
    struct Enumeration {
        QString source;
        bool uvcPresent = false;
        bool platformDevicePresent = false;
        int snapshotDeviceCount = 0;
    };

    struct Record {
        QString cameraId;
        QString reason = QStringLiteral("initialized");
        QString errorJson;
        ManagedStreamState state = ManagedStreamState::Stopped;
        quint64 generation = 0;
        bool desiredRunning = false;
        int recoveryAttempt = 0;
        int probeAttempt = 0;
        QString wakeReason;
        quint64 observedDeviceEpoch = 0;
        Enumeration enumeration;

        bool isCurrent(quint64 candidate) const { return desiredRunning && generation == candidate; }
        bool firstFrameReceived() const { return state == ManagedStreamState::Running; }
        bool nativeRunning() const { return firstFrameReceived() || state == ManagedStreamState::AwaitingFirstFrame; }

        void enter(ManagedStreamState next, const QString& why);
        /// Enters a state in which the last failure and wake-up no longer matter.
        void enterHealthy(ManagedStreamState next, const QString& why);
        /// Enters a state with all that was tried forgotten.
        void enterAfresh(ManagedStreamState next, const QString& why);
    };

    /// Applies `transition` while `generation` is current and `guard` holds, all under the lock.
    template <class Guard, class Transition>
    bool mark(quint64 generation, Guard guard, Transition transition);

    Guarded<Record> m_record;
};

} // namespace rerovo_vuz
