/*
 * Gives the manager's components one callback per signal, so that they can report without knowing
 * the manager's class. The manager fills the struct once, and the components hold it as const and
 * call its members directly.
 */
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace rerovo_vuz {

/// How the manager's components reach its signals, which have the same names and arguments. Any thread, never under a
/// lock. A slot may destroy the manager; these then do nothing.
struct ManagerEvents {
    // Event<QString, int> is a function taking const QString& and const int&, so the arguments are
    // not copied on the way in.
    template <class... Arguments>
    using Event = std::function<void(const Arguments&...)>;

    Event<QString, QString> sourceEffectRuntimeStateChanged;
    Event<QString, QString> sourceFormatObservationChanged;
    // Source, the request's id and the result as JSON.
    Event<QString, QString, QString> sourceFormatRequestFinished;
    Event<QString> sourceStarted;
    Event<QString> sourceStopped;
    Event<QString> sourceFrameAvailable;
    // Its callback checks the manager's legacy switch for each frame, unlike the plain forwarding
    // of its neighbours.
    Event<QString, QByteArray, int, int> sourceFrameReceived;
    Event<QString, int, int> sourceFinalFrameSizeChanged;
    Event<QString, int, int, quint64> sourceCameraOrientationChanged;
    Event<QString> sourceFrameCleared;
    Event<QString> sourceStatsChanged;
    Event<QString, QString> sourceError;
    Event<QString, quint64, QString> sourceStartAvailabilityProbed;
    Event<QString, QString> sourceLifecycleChanged;
    Event<QString, QString> sourceResolutionCapabilitiesChanged;
    Event<QString, QString> sourceCaptureFormatStateChanged;
    Event<bool, quint64, QString> captureStateChanged;
    Event<QString, QString, bool, quint64, QString> sourceOperationFinished;
    // Source, revision, success and error, which is empty on success.
    Event<QString, quint64, bool, QString> sourceFormatChangeFinished;
    Event<QString, quint64, QString, bool, QString> sourceSnapshotCompleted;
    Event<QString, QString> sourceRecordingStarted;
    Event<QString, QString> sourceRecordingStopped;
    Event<QString, QString> sourceRecordingAudioStateChanged;
    Event<QString, QString> sourceRecordingAudioRequestRejected;
    Event<QString, QString, QString, QString> sourceRecordingFailed;
    Event<QString, QString, QString, QString> sourceRecordingWarning;
    Event<QString, QString, quint64, QString> operationFailed;
};

} // namespace rerovo_vuz
