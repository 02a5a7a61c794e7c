#include "effects/chroma/key_settings.h"

#include <optional>

namespace rerovo_vuz::bytedance_cv {
namespace {

enum UniformId { kShadowKeep = 5, kContrast = 6, kBrightness = 7, kOpacity = 8 };

/// Accepted, and without effect.
constexpr int kIgnoredIntId = 1;

float valueOf(const GreenScreenSettings& settings, float GreenScreenSettings::* field)
{
    return std::isnan(settings.*field) ? GreenScreenSettings().*field : settings.*field;
}

std::optional<float> uniformOf(const GreenScreenSettings& settings, UniformId id)
{
    const auto entry = std::ranges::find(settings.uniformParams, id, &std::pair<int, float>::first);
    if (entry == settings.uniformParams.end() || std::isnan(entry->second))
        return std::nullopt;
    return entry->second;
}

bool asksOnlyFor(const GreenScreenSettings& settings, UniformId first, UniformId last)
{
    return settings.floatParams.empty()
        && std::ranges::all_of(settings.intParams, [](auto entry) { return entry.first == kIgnoredIntId; })
        && std::ranges::all_of(settings.uniformParams,
                               [&](auto entry) { return entry.first >= first && entry.first <= last; });
}

} // namespace

KeyControls KeyControls::of(const GreenScreenSettings& settings)
{
    using Settings = GreenScreenSettings;
    const auto field = [&](float Settings::* member) { return valueOf(settings, member); };
    const auto uniform = [&](UniformId id, float fallback) { return uniformOf(settings, id).value_or(fallback); };
    return {
        .similarity = clamp01(field(&Settings::intensity)),
        .smoothness = clamp01(field(&Settings::edgeSmooth)),
        .spill = clamp01(field(&Settings::spill)),
        // The entry is neutral at 0, the field behind it at 1.
        .contrast = std::clamp(uniform(kContrast, field(&Settings::uniformDefault6) - 1), -4.0f, 4.0f),
        .brightness = std::clamp(uniform(kBrightness, field(&Settings::uniformDefault7)), -1.0f, 1.0f),
        .opacity = clamp01(uniform(kOpacity, field(&Settings::uniformDefault8))),
        .shadowKeep = clamp01(uniform(kShadowKeep, field(&Settings::uniformDefault5))),
        .detail = clamp01(field(&Settings::detail)),
    };
}

Rgb8 fixedKeyColor(const GreenScreenSettings& settings)
{
    return settings.manualColor ? Rgb8::clamped(settings.keyRed, settings.keyGreen, settings.keyBlue) : kPureGreen;
}

bool autoKeyColorActive(const GreenScreenSettings& settings)
{
    return settings.manualColor ? keyMode(settings) != KeyMode::Either : settings.autoColor;
}

KeyMode keyMode(const GreenScreenSettings& settings)
{
    if (!settings.manualColor)
        return KeyMode::Either;
    const Rgb8 color = fixedKeyColor(settings);
    return color == kPureGreen ? KeyMode::Green : color == kPureBlue ? KeyMode::Blue : KeyMode::Either;
}

bool gpuSupported(const GreenScreenSettings& settings)
{
    return valueOf(settings, &GreenScreenSettings::detail) == 0
        && valueOf(settings, &GreenScreenSettings::uniformDefault5) == 0 && asksOnlyFor(settings, kContrast, kOpacity);
}

bool hasUnsupportedParams(const GreenScreenSettings& settings)
{
    return !asksOnlyFor(settings, kShadowKeep, kOpacity);
}

} // namespace rerovo_vuz::bytedance_cv
