#include "camera/settings_store.h"

#include "frames/orientation.h"

#include <tuple>

namespace rerovo_vuz {
namespace {

constexpr int kLastWhitenMode = 4;

/// True when that changed the field.
template <class Value>
bool assign(Value& field, const Value& value)
{
    return std::exchange(field, value) != value;
}

/// True when that changed any of the fields.
template <class... Values>
bool assignAll(std::tuple<Values&...> fields, Values... values)
{
    const bool changed = fields != std::tie(values...);
    fields = std::tie(values...);
    return changed;
}

/// True when the list had an entry for `id`.
bool forgetParam(ParamList<float>& list, int id)
{
    return std::erase_if(list, [id](const std::pair<int, float>& entry) { return entry.first == id; }) > 0;
}

int clampChannel(int value)
{
    return std::clamp(value, 0, 255);
}

} // namespace

SettingsStore::SettingsStore(std::function<void()> onChanged)
    : m_onChanged(std::move(onChanged))
{
}

void SettingsStore::setBeautyEnabled(bool enabled)
{
    changeStructure([&](State& state) { return assign(state.beauty.beautyEnabled, enabled); });
}

void SettingsStore::setBeautyParams(float masterIntensity, float smooth, float sharp, float clarity)
{
    changeBeautyParameter([&](BeautyEffectSettings& beauty) {
        return assignAll(std::tie(beauty.masterIntensity, beauty.smooth, beauty.sharp, beauty.clarity), masterIntensity,
                         smooth, sharp, clarity);
    });
}

void SettingsStore::setBeautyWhiten(float intensity)
{
    changeBeautyParameter([&](BeautyEffectSettings& beauty) { return assign(beauty.whiten, intensity); });
}

void SettingsStore::setBeautyWhitenMode(int mode)
{
    const int knownMode = mode >= 0 && mode <= kLastWhitenMode ? mode : 0;
    changeStructure([&](State& state) { return assign(state.beauty.whitenMode, knownMode); });
}

void SettingsStore::setReshapeEnabled(bool enabled)
{
    changeStructure([&](State& state) { return assign(state.beauty.reshapeEnabled, enabled); });
}

void SettingsStore::setReshapeParams(float eyeSize, float slimEye)
{
    changeBeautyParameter([&](BeautyEffectSettings& beauty) {
        return assignAll(std::tie(beauty.eyeSize, beauty.slimEye), eyeSize, slimEye);
    });
}

void SettingsStore::setFaceMode(int faceMode, float intensity)
{
    change([&](State& state) {
        const bool wasActive = state.beautyActive();
        const bool newMode = assign(state.beauty.faceMode, faceMode);
        const bool newIntensity = assign(state.beauty.faceModeIntensity, intensity);
        if (newMode || state.beautyActive() != wasActive)
            return Change::Structure;
        return newIntensity ? Change::Parameter : Change::Nothing;
    });
}

void SettingsStore::retryBeautyEffect()
{
    m_state.with([](State& state) { ++state.retryRevision; });
}

void SettingsStore::setCameraRotation(int degrees)
{
    changeStructure([&](State& state) { return assign(state.rotation, degrees); });
}

void SettingsStore::setFinalFrameTransform(bool flipHorizontal, bool flipVertical, int rotationDegrees)
{
    changeStructure([&](State& state) {
        return assignAll(std::tie(state.finalFlipHorizontal, state.finalFlipVertical, state.finalRotation),
                         flipHorizontal, flipVertical, normalizeRightAngle(rotationDegrees));
    });
}

void SettingsStore::setLightLinkagePreviewEnabled(bool enabled)
{
    if (m_state.with([&](State& state) { return assign(state.lightLinkagePreviewEnabled, enabled); }))
        m_onChanged();
}

void SettingsStore::setVirtualBackgroundEnabled(bool enabled)
{
    changeStructure([&](State& state) { return assign(state.virtualBackgroundEnabled, enabled); });
}

void SettingsStore::setVirtualBackgroundImage(const std::string& path)
{
    changeStructure([&](State& state) { return assign(state.backgroundImage, path); });
}

void SettingsStore::setVirtualBackgroundFilter(const std::string& filterPath, float intensity)
{
    change([&](State& state) {
        const bool wasActive = state.filterActive();
        const bool newPath = assign(state.filterPath, filterPath);
        const bool newIntensity = assign(state.filterIntensity, intensity);
        if (newPath || state.filterActive() != wasActive)
            return Change::Structure;
        return newIntensity ? Change::Parameter : Change::Nothing;
    });
}

void SettingsStore::setGreenScreenEnabled(bool enabled)
{
    changeStructure([&](State& state) { return assign(state.greenScreenEnabled, enabled); });
}

void SettingsStore::setGreenScreenBackgroundEnabled(bool enabled)
{
    changeStructure([&](State& state) { return assign(state.greenScreenBackgroundEnabled, enabled); });
}

void SettingsStore::setGreenScreenAutoColor(bool enabled)
{
    configureGreenScreen([&](GreenScreenSettings& key) {
        return assignAll(std::tie(key.autoColor, key.manualColor), enabled, key.manualColor && !enabled);
    });
}

void SettingsStore::setGreenScreenColor(int red, int green, int blue)
{
    configureGreenScreen([&](GreenScreenSettings& key) {
        return assignAll(std::tie(key.autoColor, key.manualColor, key.keyRed, key.keyGreen, key.keyBlue), false, true,
                         clampChannel(red), clampChannel(green), clampChannel(blue));
    });
}

void SettingsStore::setGreenScreenProcessParam(float color, float intensity, float spill, float edgeSmooth,
                                               float detail)
{
    configureGreenScreen([&](GreenScreenSettings& key) {
        return assignAll(std::tie(key.color, key.intensity, key.spill, key.edgeSmooth, key.detail), color, intensity,
                         spill, edgeSmooth, detail);
    });
}

void SettingsStore::setGreenScreenParamF(int paramType, float value)
{
    configureGreenScreen([&](GreenScreenSettings& key) { return setFloatParam(key.floatParams, paramType, value); });
}

void SettingsStore::setGreenScreenParamI(int paramType, int value)
{
    configureGreenScreen([&](GreenScreenSettings& key) { return setParam(key.intParams, paramType, value); });
}

void SettingsStore::setGreenScreenUniformParam(int uniformType, float value)
{
    configureGreenScreen(
        [&](GreenScreenSettings& key) { return setFloatParam(key.uniformParams, uniformType, value); });
}

void SettingsStore::forgetGreenScreenParamF(int paramType)
{
    configureGreenScreen([&](GreenScreenSettings& key) { return forgetParam(key.floatParams, paramType); });
}

void SettingsStore::forgetGreenScreenUniformParam(int uniformType)
{
    configureGreenScreen([&](GreenScreenSettings& key) { return forgetParam(key.uniformParams, uniformType); });
}

void SettingsStore::setGreenScreenSettings(const GreenScreenSettings& settings)
{
    changeStructure([&](State& state) { return assign(state.greenScreen, settings); });
}

EffectRequestSnapshot SettingsStore::effectRequestSnapshot() const
{
    return m_state.with([](const EffectRequestSnapshot& request) { return request; });
}

GreenScreenSettings SettingsStore::greenScreenSettings() const
{
    return m_state.with([](const State& state) { return state.greenScreen; });
}

std::string SettingsStore::virtualBackgroundImage() const
{
    return m_state.with([](const State& state) { return state.backgroundImage; });
}

void SettingsStore::change(const std::function<Change(State&)>& edit)
{
    const bool changed = m_state.with([&](State& state) {
        const Change kind = edit(state);
        if (kind == Change::Nothing)
            return false;
        ++state.settingsRevision;
        if (kind == Change::Structure)
            ++state.structuralRevision;
        return true;
    });
    if (changed)
        m_onChanged();
}

void SettingsStore::changeStructure(const std::function<bool(State&)>& edit)
{
    change([&](State& state) { return edit(state) ? Change::Structure : Change::Nothing; });
}

void SettingsStore::changeBeautyParameter(const std::function<bool(BeautyEffectSettings&)>& edit)
{
    change([&](State& state) {
        const bool wasActive = state.beautyActive();
        if (!edit(state.beauty))
            return Change::Nothing;
        return state.beautyActive() != wasActive ? Change::Structure : Change::Parameter;
    });
}

void SettingsStore::configureGreenScreen(const std::function<bool(GreenScreenSettings&)>& edit)
{
    changeStructure([&](State& state) {
        const bool firstTime = assign(state.greenScreen.configured, true);
        return edit(state.greenScreen) || firstTime;
    });
}

} // namespace rerovo_vuz
