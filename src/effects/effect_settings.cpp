/*
 * Decides whether settings ask for a visible effect, which in turn decides whether a frame is
 * processed at all.
 */
#include "effects/effect_settings.h"

#include <cmath>

namespace rerovo_vuz {
namespace {

bool visible(float intensity)
{
    // The sign does not matter: -0.5 is visible, while exactly 1e-4 and NaN are not.
    return std::abs(intensity) > kEffectThreshold;
}

} // namespace

bool beautyEffectSettingsActive(const BeautyEffectSettings& settings)
{
    const bool whitens = settings.whitenMode >= 1 && settings.whitenMode <= 4 && visible(settings.whiten);
    // A face mode from 1 to 3 counts even at intensity 0, whereas a whitening mode also needs a
    // visible strength.
    const bool shapesFace = (settings.faceMode >= 1 && settings.faceMode <= 3) || visible(settings.faceModeIntensity);
    return settings.beautyEnabled || settings.reshapeEnabled || whitens || shapesFace || visible(settings.smooth)
        || visible(settings.sharp) || visible(settings.clarity) || visible(settings.eyeSize)
        || visible(settings.slimEye);
}

bool filterSettingsActive(const std::string& path, float intensity)
{
    // Unlike beauty, a filter needs a positive strength, so -0.5 leaves it off; infinity does too.
    return !path.empty() && std::isfinite(intensity) && intensity > kEffectThreshold;
}

bool EffectRequestSnapshot::filterActive() const
{
    return filterSettingsActive(filterPath, filterIntensity);
}

bool EffectRequestSnapshot::beautyActive() const
{
    return beautyEffectSettingsActive(beauty);
}

} // namespace rerovo_vuz
