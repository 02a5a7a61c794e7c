#pragma once

#include "stream/light_linkage_relay.h"
#include "stream/resolution_capabilities.h"
#include "stream/stream_supervisor.h"

namespace rerovo_vuz {

/// Gets the wanted format onto the camera, restarting it where needed, and reports what the first frame shows.
/// Any thread may ask; the work is done on the operation queue.
class FormatControl final : public SessionListener {
public:
    struct Signals {
        std::function<void()> stopped;
    };

    /// Where formats are written down.
    struct Records {
        CaptureFormatState& state;
        FormatTransactions& transactions;
        ResolutionCapabilities& capabilities;
    };

    /// Hosts set these. Nothing reads them: none of our platforms lets two programs share a camera.
    struct Switches {
        std::atomic<bool> automaticFormatRecoveryAllowed = true;
        std::atomic<bool> initialActiveFormatEnabled = false;
        std::atomic<bool> sharedCaptureFallbackEnabled = false;
    };

    FormatControl(StreamContext stream, Records records, const CameraSession& session, StreamSupervisor& supervisor,
                  const StartFailureRecord& failures, LightLinkageRelay& lightLinkage, Signals emitters);

    /// Waits.
    void setSourceFormat(const SourceFormat& format);
    /// Does not wait. True when a result will follow.
    bool requestSourceFormat(const QString& requestId, const SourceFormat& format);
    Switches& switches() { return m_switches; }

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;
    void sessionStarted(quint64 generation) override;
    void firstFrameArrived(Camera& camera, quint64 generation) override;
    void sessionStopped() override;
    void cameraChanged() override;

private:
    using Serial = FormatTransactions::Serial;

    /// True when that stopped a stream that is not managed, whether or not it runs again.
    bool setSourceFormatLocked(const SourceFormat& format);
    void latchFallback(const SourceFormat& format);
    void applySourceFormatRequest(Serial serial, const SourceFormat& format);
    bool alreadyDelivers(const SourceFormat& format) const;
    /// False when the camera does not say what it delivers.
    bool observe(const CameraResolution& active, quint64 generation);
    /// True when the light-linkage target had to be scaled.
    bool moveTargetTo(QSize frameSize);

    const StreamContext m_stream;
    const Records m_records;
    const CameraSession& m_session;
    StreamSupervisor& m_supervisor;
    const StartFailureRecord& m_failures;
    LightLinkageRelay& m_lightLinkage;
    const Signals m_signals;
    Switches m_switches;

    // Operation queue only.
    /// Once the host has accepted any format that starts, restarts that it did not ask for may do the same.
    bool m_startupFallbackLatched = false;
    /// The last session whose first frame has been dealt with.
    quint64 m_examinedGeneration = 0;
    /// The frame size in which the light-linkage target's box is expressed, once that is known.
    std::optional<QSize> m_targetFrameSize;
};

} // namespace rerovo_vuz
