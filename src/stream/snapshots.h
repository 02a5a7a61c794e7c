#pragma once

#include "frames/frame_mailbox.h"
#include "stream/lifetime_gate.h"
#include "stream/owner_thread.h"

#include <atomic>

namespace rerovo_vuz {

struct SnapshotResult;

/// Writes a stream's newest frame to a PNG or JPEG file, which appears whole or not at all. Any thread.
class Snapshots {
public:
    struct Signals {
        std::function<void(quint64, const QString&, bool, const QString&)> snapshotCompleted;
    };

    Snapshots(OwnerThread owner, const LatestVideoFrameMailbox& mailbox, Signals emitters);

    /// On Qt's thread pool, one at a time. True when the completion signal will follow.
    bool requestSnapshot(const QString& filePath, quint64 requestId);
    /// On the calling thread.
    bool saveSnapshot(const QString& filePath) const;

    /// A job under way still writes its file, but tells nobody. Must come before destruction.
    void deactivateSnapshotCompletion() { m_completionGate->close(); }

private:
    bool launch(const VideoFrame& frame, const QString& filePath, quint64 requestId);
    void postCompletion(const SnapshotResult& result);

    const OwnerThread m_owner;
    const LatestVideoFrameMailbox& m_mailbox;
    const Signals m_signals;
    const std::shared_ptr<LifetimeGate> m_completionGate = std::make_shared<LifetimeGate>();
    std::atomic<bool> m_snapshotInFlight = false;
};

} // namespace rerovo_vuz
