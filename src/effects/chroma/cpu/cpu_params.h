#pragma once

#include "effects/chroma/key_color.h"

namespace rerovo_vuz::bytedance_cv {

enum class KeyPreset { Custom = 0, Green = 1, Blue = 2, Magenta = 3 };

/// Any other value counts as Fixed.
enum class DetectionMethod {
    Fixed = 0,
    TrackedGreen = 2,
    /// Fixed, but spares what is much duller than the key.
    FixedColor = 3,
    TrackedBlue = 4,
    TrackedEither = 5,
};

/// Everything about how ChromaKeyCpuEngine keys. Distances are in chroma.
struct ChromaKeyCpuParams {
    KeyPreset keyPreset = KeyPreset::Green;
    /// For KeyPreset::Custom.
    Rgb8 keyColor = kPureGreen;
    DetectionMethod detectionMethod = DetectionMethod::TrackedGreen;

    /// Up to this distance from the key, a pixel is transparent.
    float similarity = 0.09f;
    /// The width of the ramp from there to opaque.
    float smoothness = 0.03f;
    /// The width of the ramp from there to having none of the key's colour taken out.
    float spill = 0.14f;

    /// The tone of what stays. All three are neutral at 0.
    float contrast = 0;
    float brightness = 0;
    float gamma = 0;
    float opacity = 1;

    /// A pixel's distance is averaged with that of four points around it.
    bool multiSampleDistance = true;

    int erodePasses = 0;
    int dilatePasses = 0;
    int blurRadius = 0;
    /// Above 0, takes the place of `spill`.
    float spillOverride = 0;
    /// The alphas that are stretched to 0 and 1.
    float alphaLow = 0;
    float alphaHigh = 1;
    /// The blurred matte serves to sharpen instead.
    bool sharpen = false;

    /// Keeps shadows on the backdrop partly opaque.
    float shadowKeep = 0;
    /// Firms up soft pixels whose brightness differs from the key's.
    float darkDetail = 0;
    /// Unmixes the key from soft pixels.
    float edgeDecontaminate = 0;
    /// The weight of the previous frame's matte.
    float temporalSmoothing = 0;
    /// Takes out more spill.
    float detail = 0;
    /// Spares green things in front from that.
    bool greenForegroundKeep = false;
};

} // namespace rerovo_vuz::bytedance_cv
