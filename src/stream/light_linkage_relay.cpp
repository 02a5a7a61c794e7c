#include "stream/light_linkage_relay.h"

#include "base/logging.h"
#include "base/qt_json.h"
#include "faces/face_boxes.h"

namespace rerovo_vuz {
namespace {

constexpr long long kPayloadLogIntervalMs = 2000;

} // namespace

LightLinkageRelay::LightLinkageRelay(StreamContext stream, Signals emitters)
    : m_stream(stream)
    , m_signals(std::move(emitters))
{
}

void LightLinkageRelay::setFaceSelectionEnabled(bool enabled)
{
    m_stream.queue.invoke([&] {
        m_faceSelectionEnabled = enabled;
        m_stream.camera.tell(&Camera::setLightLinkageFaceSelectionEnabled, enabled);
    });
}

void LightLinkageRelay::setFaceTargetModeEnabled(bool enabled)
{
    m_stream.queue.invoke([&] {
        m_faceTargetModeEnabled = enabled;
        m_stream.camera.tell(&Camera::setLightLinkageFaceTargetModeEnabled, enabled);
    });
}

void LightLinkageRelay::setSelectedFaceTarget(int index, const QRect& rawBox)
{
    if (index < 0 || rawBox.isEmpty())
        clearFaceTarget(0);
    else
        m_stream.queue.invoke([&] { select(index, rawBox); });
}

bool LightLinkageRelay::commitFaceTarget(const Protocol::Request& request)
{
    return m_stream.queue.invoke([&] {
        const auto [refusal, target] = decide(&Protocol::commit, request);
        if (refusal) {
            announceRefusal(request.requestId, target.revision, refusal);
            logFormat(LogLevel::Warning,
                      "Reject light-linkage target commit: generation=%llu selection_revision=%llu request_id=%llu "
                      "reason=%s",
                      request.nativeGeneration, request.revision, request.requestId, refusal);
            return false;
        }

        select(target.index, target.box);
        announce(target);
        logFormat(LogLevel::Info,
                  "Commit light-linkage target: generation=%llu selection_revision=%llu request_id=%llu "
                  "target_revision=%llu state=locked reason=selection_committed",
                  target.generation, target.selectionRevision, target.requestId, target.revision);
        return true;
    });
}

bool LightLinkageRelay::rebindFaceTarget(const Protocol::Request& request)
{
    return m_stream.queue.invoke([&] {
        const auto [refusal, target] = decide(&Protocol::rebind, request);
        if (refusal) {
            announceRefusal(request.requestId, request.revision, refusal);
            return false;
        }

        select(target.index, target.box);
        announce(target);
        logFormat(LogLevel::Info,
                  "Rebind light-linkage target: generation=%llu selection_revision=%llu request_id=%llu "
                  "target_revision=%llu",
                  target.generation, target.selectionRevision, target.requestId, target.revision);
        return true;
    });
}

void LightLinkageRelay::clearFaceTarget(quint64 requestId)
{
    m_stream.queue.invoke([&] {
        m_selectedTargetCache.reset();
        m_stream.camera.tell(&Camera::clearLightLinkageSelectedFaceTarget);
        const quint64 clearedRevision = m_protocol.with([](Protocol& protocol) {
            const quint64 revision = protocol.target().revision;
            protocol.reset("explicit_clear");
            return revision;
        });
        m_signals.targetStateChangedV2(m_stream.generation.current(), requestId, clearedRevision, "cleared",
                                       "explicit_clear");
    });
}

QString LightLinkageRelay::faceTargetStateJson() const
{
    const Protocol::Target target = m_protocol.with([](const Protocol& protocol) { return protocol.target(); });
    return compactJson({
        {"schema_version", 1},
        {"generation", static_cast<qint64>(m_stream.generation.current())},
        {"request_id", static_cast<qint64>(target.requestId)},
        {"selection_revision", static_cast<qint64>(target.selectionRevision)},
        {"target_revision", static_cast<qint64>(target.revision)},
        {"state", targetStateName(target.state)},
        {"reason", target.reason},
    });
}

void LightLinkageRelay::scaleLightLinkageTargetForResolution(QSize from, QSize to)
{
    m_selectedTargetCache = m_protocol.with([&](Protocol& protocol) -> std::optional<SelectedTarget> {
        if (!protocol.scale(from, to))
            return std::nullopt;
        return SelectedTarget{protocol.target().index, protocol.target().box};
    });

    // A running camera was given the box for the size that was asked of it, and would look in the wrong place.
    if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound())
        applyCachedLightLinkageSelectedFaceTarget(*camera);
}

void LightLinkageRelay::markLightLinkageTargetLost(const QString& reason)
{
    const auto [changed, target] = m_protocol.with([&](Protocol& protocol) {
        const bool marked = protocol.markLost(reason);
        return std::pair(marked, protocol.target());
    });
    if (changed)
        announce(target);
}

void LightLinkageRelay::configureCamera(Camera& camera)
{
    camera.setLightLinkageFaceSelectionEnabled(m_faceSelectionEnabled);
    camera.setLightLinkageFaceTargetModeEnabled(m_faceTargetModeEnabled);
    applyCachedLightLinkageSelectedFaceTarget(camera);
}

void LightLinkageRelay::generationOpened(Camera& camera, quint64 generation)
{
    m_stream.connectQueued(camera, &Camera::lightLinkageFacePayloadChanged,
                           [this, generation](const Boxes& boxes, int width, int height, const QByteArray& faceData) {
                               relayLightLinkageFacePayloadChanged(generation, boxes, width, height, faceData);
                           });
    m_stream.connectQueued(camera, &Camera::lightLinkageFaceAnalyticsChanged,
                           [this, generation](const Boxes& rawBoxes, const Boxes& analyticsBoxes, int selectedIndex,
                                              int width, int height, const QByteArray& faceData) {
                               relayLightLinkageFaceAnalyticsChanged(
                                   generation, {rawBoxes, analyticsBoxes, selectedIndex, width, height, faceData});
                           });
}

void LightLinkageRelay::generationClosed(Camera& camera, bool wasRunning)
{
    if (!wasRunning)
        return;

    // The camera has followed the face since it was chosen, and forgets it when it stops.
    const FaceTargetSnapshot target = camera.lightLinkageSelectedFaceTarget();
    m_selectedTargetCache.reset();
    if (target.valid && target.index >= 0 && target.right > target.left && target.bottom > target.top)
        m_selectedTargetCache = {target.index, toRect(target), camera.lightLinkageSelectedFaceTargetUserLocked()};
}

void LightLinkageRelay::cameraChanged()
{
    m_selectedTargetCache.reset();
    m_protocol.with([](Protocol& protocol) { protocol.reset("camera_changed"); });
}

LightLinkageRelay::Verdict LightLinkageRelay::decide(const char* (Protocol::*command)(const Protocol::Request&,
                                                                                      Protocol::Session),
                                                     const Protocol::Request& request)
{
    const Protocol::Session session{m_stream.generation.current(), m_stream.camera.bound() != nullptr};
    return m_protocol.with([&](Protocol& protocol) {
        const char* refusal = (protocol.*command)(request, session);
        return Verdict{refusal, protocol.target()};
    });
}

void LightLinkageRelay::select(int index, const QRect& box)
{
    m_selectedTargetCache = {index, box};
    if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound())
        applyCachedLightLinkageSelectedFaceTarget(*camera);
}

void LightLinkageRelay::applyCachedLightLinkageSelectedFaceTarget(Camera& camera) const
{
    if (!m_selectedTargetCache)
        return;

    const auto& [index, rect, userLocked] = *m_selectedTargetCache;
    const FaceTargetRect box = toFaceBounds(rect);
    if (userLocked)
        camera.setLightLinkageSelectedFaceTarget(index, box.left, box.top, box.right, box.bottom);
    else
        camera.updateLightLinkageSelectedFaceTarget(index, box.left, box.top, box.right, box.bottom);
}

void LightLinkageRelay::announce(const Protocol::Target& target) const
{
    m_signals.targetStateChangedV2(target.generation, target.requestId, target.revision, targetStateName(target.state),
                                   target.reason);
}

void LightLinkageRelay::announceRefusal(quint64 requestId, quint64 targetRevision, const char* reason) const
{
    m_signals.targetStateChangedV2(m_stream.generation.current(), requestId, targetRevision, "rejected_stale", reason);
}

void LightLinkageRelay::relayLightLinkageFacePayloadChanged(quint64 generation, const Boxes& boxes, int width,
                                                            int height, const QByteArray& faceData) const
{
    if (!m_stream.generation.acceptsCallback(generation)) {
        logThrottled("video_stream.light_linkage_payload.stale", kPayloadLogIntervalMs, LogLevel::Info,
                     "Drop stale light-linkage face payload: generation=%llu", generation);
        return;
    }

    logThrottled("video_stream.light_linkage_payload.emit", kPayloadLogIntervalMs, LogLevel::Info,
                 "Emit light-linkage face payload: generation=%llu face_count=%d size=%dx%d bytes=%lld", generation,
                 static_cast<int>(boxes.size()), width, height, static_cast<long long>(faceData.size()));
    m_signals.payloadChanged(boxes, width, height, faceData);
}

void LightLinkageRelay::relayLightLinkageFaceAnalyticsChanged(quint64 generation, LightLinkageAnalytics analytics)
{
    if (!m_stream.generation.acceptsCallback(generation)) {
        logThrottled("video_stream.light_linkage_analytics.stale", kPayloadLogIntervalMs, LogLevel::Info,
                     "Drop stale light-linkage analytics payload: generation=%llu", generation);
        return;
    }

    const auto [observation, target] = m_protocol.with([&](Protocol& protocol) {
        const Protocol::Observation observed = protocol.observe(generation, analytics);
        return std::pair(observed, protocol.target());
    });

    const auto& [rawBoxes, analyticsBoxes, selectedIndex, width, height, faceData] = analytics;
    m_signals.analyticsChanged(rawBoxes, analyticsBoxes, selectedIndex, width, height, faceData);
    m_signals.analyticsChangedV3(generation, observation.selectionRevision, rawBoxes, analyticsBoxes, selectedIndex,
                                 width, height, faceData);
    if (!observation.stateChanged)
        return;

    announce(target);
    logFormat(LogLevel::Info,
              "Light-linkage target state changed: generation=%llu request_id=%llu target_revision=%llu state=%s "
              "reason=%s raw_face_count=%d selected_index=%d",
              generation, target.requestId, target.revision, targetStateName(target.state),
              qUtf8Printable(target.reason), static_cast<int>(rawBoxes.size()), selectedIndex);
}

} // namespace rerovo_vuz
