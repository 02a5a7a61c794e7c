#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The effect settings as plain values. Floats compare as IEEE 754 does, so a NaN always counts as a change.

namespace rerovo_vuz {

/// An intensity up to this one leaves the picture alone.
inline constexpr float kEffectThreshold = 1e-4f;
inline constexpr float kDefaultFilterIntensity = 0.5f;

struct BeautyEffectSettings {
    bool beautyEnabled = false;
    bool reshapeEnabled = false;
    float masterIntensity = 1.0f;
    float smooth = 0;
    int whitenMode = 1;
    float whiten = 0;
    float sharp = 0;
    float clarity = 0;
    float eyeSize = 0;
    float slimEye = 0;
    int faceMode = 0;
    float faceModeIntensity = 0;

    bool operator==(const BeautyEffectSettings&) const = default;
};

/// One entry per id, in the order of first setting.
template <class Value>
using ParamList = std::vector<std::pair<int, Value>>;

struct GreenScreenSettings {
    /// Some value in here was given by the host.
    bool configured = false;
    bool autoColor = false;
    bool manualColor = false;
    int keyRed = 0;
    int keyGreen = 255;
    int keyBlue = 0;
    float color = 120.0f;
    float intensity = 0.09f;
    float spill = 0.14f;
    float edgeSmooth = 0.03f;
    float detail = 0;
    /// The uniform parameters 5 to 8 while `uniformParams` has none of that id.
    float uniformDefault5 = 0;
    float uniformDefault6 = 1.0f;
    float uniformDefault7 = 0;
    float uniformDefault8 = 1.0f;
    ParamList<int> intParams;
    ParamList<float> floatParams;
    ParamList<float> uniformParams;

    bool operator==(const GreenScreenSettings&) const = default;
};

/// What a camera's settings ask of the effect worker, copied in one step.
struct EffectRequestSnapshot {
    int rotation = 0;
    bool lightLinkagePreviewEnabled = false;
    bool finalFlipHorizontal = false;
    bool finalFlipVertical = false;
    int finalRotation = 0;
    bool virtualBackgroundEnabled = false;
    bool greenScreenEnabled = false;
    bool greenScreenBackgroundEnabled = true;
    std::string filterPath;
    float filterIntensity = kDefaultFilterIntensity;
    /// Raised by every change.
    std::uint64_t settingsRevision = 0;
    /// Raised by every request to retry the beauty effect.
    std::uint64_t retryRevision = 0;
    /// Raised by the changes after which a frame in flight must not be shown.
    std::uint64_t structuralRevision = 0;
    BeautyEffectSettings beauty;

    bool filterActive() const;
    bool beautyActive() const;
    bool hasFinalTransform() const { return finalFlipHorizontal || finalFlipVertical || finalRotation != 0; }
    bool hasVisualEffects() const { return greenScreenEnabled || filterActive() || beautyActive(); }
    bool needsProcessing() const { return rotation != 0 || hasVisualEffects() || hasFinalTransform(); }
};

bool beautyEffectSettingsActive(const BeautyEffectSettings& settings);
bool filterSettingsActive(const std::string& path, float intensity);

/// Adds or updates an entry. True when the list changed.
template <class Value>
bool setParam(ParamList<Value>& list, int id, Value value)
{
    const auto entry = std::ranges::find(list, id, &std::pair<int, Value>::first);
    if (entry != list.end())
        return std::exchange(entry->second, value) != value;
    list.emplace_back(id, value);
    return true;
}

inline bool setFloatParam(ParamList<float>& list, int id, float value)
{
    return setParam(list, id, value);
}

} // namespace rerovo_vuz
