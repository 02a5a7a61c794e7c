#pragma once

#include "base/guarded.h"
#include "effects/effect_settings.h"

#include <atomic>
#include <functional>

namespace rerovo_vuz {

/// A camera's effect settings with their revisions. A setter that changes nothing does nothing. Any thread.
class SettingsStore {
public:
    /// `onChanged` follows every change, on the setter's thread and outside the lock.
    explicit SettingsStore(std::function<void()> onChanged);

    void setBeautyEnabled(bool enabled);
    void setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity);
    void setBeautyWhiten(float intensity);
    void setBeautyWhitenMode(int mode);
    void setReshapeEnabled(bool enabled);
    void setReshapeParams(float eyeSize, float slimEye);
    void setFaceMode(int faceMode, float intensity);
    /// Raises the retry revision alone, and is no change.
    void retryBeautyEffect();

    void setCameraRotation(int degrees);
    void setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees);
    /// Raises no revision: the preview does not alter the final frame.
    void setLightLinkagePreviewEnabled(bool enabled);

    void setVirtualBackgroundEnabled(bool enabled);
    void setVirtualBackgroundImage(const std::string& path);
    void setVirtualBackgroundFilter(const std::string& filterPath, float intensity);

    void setGreenScreenEnabled(bool enabled);
    void setGreenScreenBackgroundEnabled(bool enabled);
    void setGreenScreenAutoColor(bool enabled);
    void setGreenScreenColor(int red, int green, int blue);
    void setGreenScreenProcessParam(float color, float intensity, float spill, float edgeSmooth, float detail);
    void setGreenScreenParamF(int paramType, float value);
    void setGreenScreenParamI(int paramType, int value);
    void setGreenScreenUniformParam(int uniformType, float value);
    /// The parameter takes its default again, which is to have no entry.
    void forgetGreenScreenParamF(int paramType);
    void forgetGreenScreenUniformParam(int uniformType);
    void setGreenScreenSettings(const GreenScreenSettings& settings);

    EffectRequestSnapshot effectRequestSnapshot() const;
    GreenScreenSettings greenScreenSettings() const;
    std::string virtualBackgroundImage() const;

    /// The effect worker says here whether its beauty stage runs, so that the capture callback prepares for it.
    void setBeautyStageActive(bool active) { m_beautyStageActive = active; }
    bool beautyStageActive() const { return m_beautyStageActive; }

private:
    struct State : EffectRequestSnapshot {
        GreenScreenSettings greenScreen;
        std::string backgroundImage;
    };

    enum class Change {
        Nothing,
        /// A slider moved: frames in flight are still good to show.
        Parameter,
        /// Frames in flight show something that the host no longer wants.
        Structure,
    };

    void change(const std::function<Change(State&)>& edit);
    /// The edits of these three return whether they changed anything.
    void changeStructure(const std::function<bool(State&)>& edit);
    void changeBeautyParameter(const std::function<bool(BeautyEffectSettings&)>& edit);
    void configureGreenScreen(const std::function<bool(GreenScreenSettings&)>& edit);

    const std::function<void()> m_onChanged;
    Guarded<State> m_state;
    std::atomic<bool> m_beautyStageActive = false;
};

} // namespace rerovo_vuz
