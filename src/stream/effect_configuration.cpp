/*
 * Holds one stream's effect settings and copies them to whichever camera is bound. Setters hand an
 * edit to change(), which runs it on the operation queue, compares the revisions before and after,
 * and then updates frame delivery and the camera. A new camera gets the same full set through
 * configureCamera(). In the other direction, the camera's effect reports are stamped with their
 * camera and session, stored under a lock, and passed to the host if that session is still
 * current.
 */
#include "stream/effect_configuration.h"

#include "base/qt_json.h"

#include <cmath>

namespace rerovo_vuz {
namespace {

/// For a SettingsStore or a Camera.
template <class Receiver>
void sendBeauty(Receiver& receiver, const BeautyEffectSettings& beauty)
{
    // The store and the camera have setters of the same names, which lets one function serve both.
    // A field added to BeautyEffectSettings needs a setter in each and a line here.
    receiver.setBeautyEnabled(beauty.beautyEnabled);
    receiver.setReshapeEnabled(beauty.reshapeEnabled);
    receiver.setBeautyParams(beauty.masterIntensity, beauty.smooth, beauty.sharp, beauty.clarity);
    receiver.setBeautyWhitenMode(beauty.whitenMode);
    receiver.setBeautyWhiten(beauty.whiten);
    receiver.setReshapeParams(beauty.eyeSize, beauty.slimEye);
    receiver.setFaceMode(beauty.faceMode, beauty.faceModeIntensity);
}

} // namespace

EffectConfiguration::EffectConfiguration(StreamContext stream, FrameDelivery& delivery, Signals emitters)
    : m_stream(stream)
    , m_delivery(delivery)
    , m_signals(std::move(emitters))
{
}

// An intensity of 1.7 is kept as 1.0 and one of -0.2 as 0.0. NaN and both infinities take the
// default instead; clamping alone would let a NaN through.
void EffectConfiguration::setVirtualBackgroundFilter(const std::string& filterPath, float intensity)
{
    set(&SettingsStore::setVirtualBackgroundFilter, filterPath,
        std::isfinite(intensity) ? std::clamp(intensity, 0.0f, 1.0f) : kDefaultFilterIntensity);
}

void EffectConfiguration::clearVirtualBackground()
{
    // All of this is one edit, so change() compares revisions once and the camera gets one new
    // configuration, not a half-cleared one after each setter.
    change(
        [](SettingsStore& settings) {
            GreenScreenSettings greenScreen = settings.greenScreenSettings();
            greenScreen.configured = true;
            settings.setGreenScreenSettings(greenScreen);
            settings.setGreenScreenEnabled(false);
            settings.setVirtualBackgroundEnabled(false);
            settings.setVirtualBackgroundImage({});
            settings.setVirtualBackgroundFilter({}, kDefaultFilterIntensity);
            sendBeauty(settings, {});
        },
        Invalidation::OnAnyChange); // A frame made before the clearing may still show a little of what was cleared.
}

void EffectConfiguration::retryBeautyEffect()
{
    // Bypasses change(): a retry edits no setting, so the revision check there would return before
    // the camera heard of it.
    m_stream.queue.postLatest(&m_settings, [this] { m_stream.camera.tell(&Camera::retryBeautyEffect); });
}

EffectRequestSnapshot EffectConfiguration::settings() const
{
    return m_stream.queue.invoke([this] { return m_settings.effectRequestSnapshot(); });
}

std::string EffectConfiguration::virtualBackgroundImage() const
{
    return m_stream.queue.invoke([this] { return m_settings.virtualBackgroundImage(); });
}

QString EffectConfiguration::effectRuntimeStateJson() const
{
    // A report from an ended session needs no clearing: its generation no longer matches, and it
    // reads as empty.
    const RuntimeState state = m_effectRuntimeState.get();
    return state.generation == m_stream.generation.current() ? state.json : QString();
}

void EffectConfiguration::change(std::function<void(SettingsStore&)> edit, Invalidation invalidation)
{
    m_stream.queue.post([this, edit = std::move(edit), invalidation] {
        const EffectRequestSnapshot before = m_settings.effectRequestSnapshot();
        edit(m_settings);
        const EffectRequestSnapshot after = m_settings.effectRequestSnapshot();
        // If the edit leaves the revision as it was, say 7 before and 7 after, the frames in
        // flight and the camera are left alone.
        if (after.settingsRevision == before.settingsRevision)
            return;

        // Not for every change: dragging a slider would otherwise drop every frame.
        if (invalidation == Invalidation::OnAnyChange || after.structuralRevision != before.structuralRevision)
            m_delivery.invalidateProcessedFrameDeliveryConfiguration();
        m_delivery.setProcessingRequired(FrameDelivery::Processing::Effects, after.hasVisualEffects());
        if (const std::shared_ptr<Camera>& camera = m_stream.camera.bound())
            configureCamera(*camera);
    });
}

void EffectConfiguration::configureCamera(Camera& camera)
{
    const EffectRequestSnapshot request = m_settings.effectRequestSnapshot();
    camera.setVirtualBackgroundEnabled(request.virtualBackgroundEnabled);
    camera.setVirtualBackgroundImage(m_settings.virtualBackgroundImage());
    camera.setVirtualBackgroundGreenScreen(request.greenScreenEnabled);
    camera.setVirtualBackgroundGreenScreenBackgroundEnabled(request.greenScreenBackgroundEnabled);
    camera.setVirtualBackgroundGreenScreenSettings(m_settings.greenScreenSettings());
    camera.setVirtualBackgroundFilter(request.filterPath, request.filterIntensity);
    sendBeauty(camera, request.beauty);
}

void EffectConfiguration::generationOpened(Camera& camera, quint64 generation)
{
    // The generation and the camera id are captured now, because the stream may have moved on to
    // another camera by the time a report arrives.
    m_stream.connectDirect(camera, &Camera::effectRuntimeStateChanged,
                           [this, generation, cameraId = m_stream.camera.id()](const QString& stateJson) {
                               relayCameraEffectRuntimeState(generation, cameraId, stateJson);
                           });
}

void EffectConfiguration::relayCameraEffectRuntimeState(quint64 generation, const QString& cameraId,
                                                        const QString& stateJson)
{
    QJsonObject document = parseJsonObject(stateJson);
    document.insert("camera_id", cameraId);
    // Written as a string because many JSON readers hold numbers as doubles, which are exact for
    // integers up to 2^53.
    document.insert("stream_generation", QString::number(generation));
    const QString json = compactJson(document);

    // The lock covers the check and the store but not the signal, so a handler can call
    // effectRuntimeStateJson() without meeting a held lock.
    const bool isCurrent = m_effectRuntimeState.with([&](RuntimeState& state) {
        if (generation != m_stream.generation.current())
            return false;
        state = {generation, json};
        return true;
    });
    if (isCurrent)
        m_signals.effectRuntimeStateChanged(json);
}

} // namespace rerovo_vuz
