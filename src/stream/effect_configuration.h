#pragma once

#include "camera/settings_store.h"
#include "stream/frame_delivery.h"
#include "stream/stream_context.h"

#include <cmath>

namespace rerovo_vuz {

/// What the stream keeps of a value that the host gave: a NaN takes the setting's default, as the effects read it.
/// Kept, it would differ from itself, and count as a change at every later setter.
inline float orDefault(float value, float byDefault)
{
    return std::isnan(value) ? byDefault : value;
}

/// A stream's own copy of the effect settings, which outlasts its cameras, and the relay of the effects' state.
/// Any thread. The camera is always brought into line with the whole copy, so the two cannot drift apart.
class EffectConfiguration final : public SessionListener {
public:
    struct Signals {
        std::function<void(const QString&)> effectRuntimeStateChanged;
    };

    EffectConfiguration(StreamContext stream, FrameDelivery& delivery, Signals emitters);

    /// Calls one of the store's setters on the operation queue. Does not wait.
    template <class Setter, class... Values>
    void set(Setter setter, const Values&... values)
    {
        change([=](SettingsStore& settings) { (settings.*setter)(values...); });
    }

    void setVirtualBackgroundFilter(const std::string& filterPath, float intensity);
    void clearVirtualBackground();
    void retryBeautyEffect();

    /// Both wait for the changes made so far.
    EffectRequestSnapshot settings() const;
    std::string virtualBackgroundImage() const;

    /// Empty unless the current session's effects have reported.
    QString effectRuntimeStateJson() const;

    void configureCamera(Camera& camera) override;
    void generationOpened(Camera& camera, quint64 generation) override;

private:
    struct RuntimeState {
        quint64 generation = 0;
        QString json;
    };

    /// Which changes make a processed frame in flight out of date.
    enum class Invalidation { OnStructuralChange, OnAnyChange };

    void change(std::function<void(SettingsStore&)> edit, Invalidation invalidation = Invalidation::OnStructuralChange);
    void relayCameraEffectRuntimeState(quint64 generation, const QString& cameraId, const QString& stateJson);

    const StreamContext m_stream;
    FrameDelivery& m_delivery;
    const Signals m_signals;
    SettingsStore m_settings{[] {}};
    Guarded<RuntimeState> m_effectRuntimeState;
};

} // namespace rerovo_vuz
