#pragma once

#include "effects/chroma/key_color.h"
#include "effects/effect_settings.h"

// What the host's green-screen settings mean to the two keyers. A NaN counts as that parameter's default.

namespace rerovo_vuz::bytedance_cv {

/// The sliders, each within its range.
struct KeyControls {
    float similarity = 0;
    float smoothness = 0;
    float spill = 0;
    float contrast = 0;
    float brightness = 0;
    float opacity = 1;
    /// These two are the CPU engine's alone.
    float shadowKeep = 0;
    float detail = 0;

    static KeyControls of(const GreenScreenSettings& settings);
};

/// The colour that was given, else pure green.
Rgb8 fixedKeyColor(const GreenScreenSettings& settings);
/// Whether the key is looked for in the picture. Giving pure green or pure blue asks for that, too.
bool autoKeyColorActive(const GreenScreenSettings& settings);
KeyMode keyMode(const GreenScreenSettings& settings);

/// Whether the GPU keyer can do all that is asked.
bool gpuSupported(const GreenScreenSettings& settings);
/// Whether something is asked that neither keyer knows.
bool hasUnsupportedParams(const GreenScreenSettings& settings);

} // namespace rerovo_vuz::bytedance_cv
