#pragma once

#include "faces/target_protocol.h"
#include "stream/stream_context.h"

#include <optional>

namespace rerovo_vuz {

/// Publishes the camera's light-linkage analytics, runs the target protocol on them, and carries the chosen face from
/// one session to the next. Any thread, unless a method says otherwise; the commands wait for the operation queue.
class LightLinkageRelay final : public SessionListener {
public:
    using Boxes = QList<QRect>;

    struct Signals {
        std::function<void(const Boxes&, int, int, const QByteArray&)> payloadChanged;
        std::function<void(const Boxes&, const Boxes&, int, int, int, const QByteArray&)> analyticsChanged;
        std::function<void(quint64, quint64, const Boxes&, const Boxes&, int, int, int, const QByteArray&)>
            analyticsChangedV3;
        std::function<void(quint64, quint64, quint64, const QString&, const QString&)> targetStateChangedV2;
    };

    LightLinkageRelay(StreamContext stream, Signals emitters);

    void setFaceSelectionEnabled(bool enabled);
    void setFaceTargetModeEnabled(bool enabled);
    /// Tells the camera which face to analyse, without touching the protocol.
    void setSelectedFaceTarget(int index, const QRect& rawBox);
    bool commitFaceTarget(const LightLinkageTargetProtocol::Request& request);
    bool rebindFaceTarget(const LightLinkageTargetProtocol::Request& request);
    void clearFaceTarget(quint64 requestId);
    QString faceTargetStateJson() const;

    // Operation queue.
    void scaleLightLinkageTargetForResolution(QSize from, QSize to);
    void markLightLinkageTargetLost(const QString& reason);

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;
    void generationClosed(Camera& camera, bool wasRunning) override;
    void cameraChanged() override;

private:
    using Protocol = LightLinkageTargetProtocol;

    struct SelectedTarget {
        int index = -1;
        QRect box;
        bool userLocked = true;
    };

    struct Verdict {
        const char* refusal = nullptr;
        Protocol::Target target;
    };

    Verdict decide(const char* (Protocol::*command)(const Protocol::Request&, Protocol::Session),
                   const Protocol::Request& request);
    void select(int index, const QRect& box);
    void applyCachedLightLinkageSelectedFaceTarget(Camera& camera) const;
    void announce(const Protocol::Target& target) const;
    void announceRefusal(quint64 requestId, quint64 targetRevision, const char* reason) const;
    void relayLightLinkageFacePayloadChanged(quint64 generation, const Boxes& boxes, int width, int height,
                                             const QByteArray& faceData) const;
    void relayLightLinkageFaceAnalyticsChanged(quint64 generation, LightLinkageAnalytics analytics);

    const StreamContext m_stream;
    const Signals m_signals;
    Guarded<Protocol> m_protocol;

    // What the next start applies. Operation queue only.
    std::optional<SelectedTarget> m_selectedTargetCache;
    bool m_faceSelectionEnabled = false;
    bool m_faceTargetModeEnabled = false;
};

} // namespace rerovo_vuz
