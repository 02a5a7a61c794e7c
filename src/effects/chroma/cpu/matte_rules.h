#pragma once

#include "effects/chroma/key_color.h"

// The rules by which the CPU engine judges and cleans one pixel. Colours are not premultiplied; `key` is the key at
// that pixel. The numbers were tuned by eye.

namespace rerovo_vuz::bytedance_cv::matte {

/// From 0 at `start` to 1 at `start + width`.
constexpr float ramp(float value, float start, float width)
{
    return clamp01((value - start) * (1 / width));
}

constexpr float smoothRamp(float value, float start, float end)
{
    const float along = ramp(value, start, end - start);
    return along * along * (3 - 2 * along);
}

/// Like ramp(), but it starts slowly, and may be a step.
inline float keyRamp(float distance, float start, float width)
{
    if (distance <= start)
        return 0;
    if (distance - start >= width)
        return 1;
    const float along = (distance - start) / width;
    return along * std::sqrt(along);
}

// Each of the next three gives the least alpha that a pixel deserves.

/// A dull pixel can be close to the key in chroma and still look nothing like it.
inline float lowSaturationRescue(Color pixel, Color key)
{
    const float least = 0.55f * key.saturation();
    if (key.saturation() <= 0.1f || pixel.saturation() >= least)
        return 0;
    const float dull = clamp01((least - pixel.saturation()) / std::max(least, 0.02f));
    const float unlike = std::max(ramp(std::abs(pixel.luma() - key.luma()), 0, 0.18f),
                                  ramp(channelDistance(pixel, key) / 3, 0.06f, 0.24f));
    return dull * unlike * 0.98f;
}

/// Before a green backdrop: cyan, yellow and pale things, which are less purely green than it is.
inline float foregroundRescue(Color pixel, Color key, bool partialBackdrop)
{
    const float leastLead = key.greenLead() * 0.9f;
    const float leastSaturation = key.saturation() * 0.75f;
    if (pixel.greenLead() >= leastLead && pixel.saturation() >= leastSaturation)
        return 0;

    const float impure = clamp01((leastLead - pixel.greenLead()) / std::max(leastLead, 0.05f));
    const float dull = clamp01((leastSaturation - pixel.saturation()) / std::max(leastSaturation, 0.06f));
    const float unlike = std::max(ramp(std::abs(pixel.luma() - key.luma()), 0, 0.16f),
                                  ramp(channelDistance(pixel, key) / 3, 0.04f, 0.2f));
    const float cool = ramp(pixel.b - pixel.r, -0.02f, 0.16f) * impure * ramp(pixel.saturation(), 0.08f, 0.2f) * 0.96f;
    const float warm = ramp(pixel.r - pixel.b, -0.01f, 0.14f) * impure * ramp(pixel.luma(), 0.18f, 0.4f) * 0.8f;
    const float best = std::max({cool, warm, dull * unlike * 0.92f}) * (partialBackdrop ? 1.18f : 1.0f);
    return best > 0.05f ? std::min(1.0f, 0.16f + 0.84f * best) : 0;
}

/// For a pixel of about the key's chroma.
inline float shadowAlpha(Color pixel, Color key, float strength)
{
    const float ratio = pixel.luma() / std::max(key.luma(), 0.01f);
    if (key.luma() <= pixel.luma() || ratio < 0.3f)
        return 0;
    return 0.5f * clamp01((0.9f - ratio) / 0.6f) * strength;
}

/// What to add to a soft alpha, as of hair, whose pixel is much darker or lighter than the key.
inline float darkDetailGain(Color pixel, Color key, float alpha, float strength)
{
    const float darker = key.luma() - pixel.luma();
    const bool litBackdrop = key.greenLead() > 0.05f && pixel.greenLead() > 0.05f && pixel.luma() > 0.55f * key.luma();
    if (alpha > 0.82f || alpha < 0.03f || std::abs(darker) < 0.08f || litBackdrop)
        return 0;
    const float neutral = (1 - ramp(pixel.greenLead(), 0, 0.18f)) * (1 - pixel.saturation() * 0.35f);
    const float softness = clamp01((0.82f - alpha) / 0.45f);
    return clamp01(std::max(neutral, ramp(darker, 0, 0.3f)) * strength * std::abs(darker) * 1.9f * softness);
}

/// Takes a soft pixel as a mixture of the key and something else, and moves it towards that.
inline Color decontaminateEdgePixel(Color pixel, Color key, float alpha, float strength)
{
    if (strength <= 0 || alpha <= 0.01f || alpha >= 0.95f || key.sum() <= 0.001f)
        return pixel;
    const Color direction = key / key.sum();
    const float presence = dot(direction, pixel) - 0.35f * alpha;
    if (presence <= 0.001f)
        return pixel;

    const float amount = clamp01((0.95f - alpha) / 0.6f) * strength;
    const Color unmixed = ((pixel - key * (1 - alpha)) / std::max(alpha, 0.05f)).clamped();
    const Color moved = mix(pixel, unmixed, (std::min(1.0f, 4 * presence) * 0.65f + 0.35f) * amount);
    return (moved - direction * (presence * amount * 0.7f)).clamped();
}

/// What to add to the `keep` of despillPixel() for a firm pixel that is green in its own right.
inline float greenForegroundGain(Color pixel, float alpha)
{
    const float excess = pixel.g - (pixel.r + pixel.b) / 2;
    if (alpha <= 0.5f || pixel.greenLead() <= 0.04f || excess <= 0.03f)
        return 0;
    return (0.7f * excess + 1.8f * pixel.greenLead()) * ramp(alpha, 0.45f, 0.45f);
}

/// Lowers the channels that the key is strong in to the level of those that it lacks, and gives the lost light back
/// through the latter. A `keep` of 1 leaves the pixel alone.
inline Color despillPixel(Color pixel, Color key, float keep, float alpha, float boost)
{
    if (keep >= 1 || key.largest() <= 0)
        return pixel;
    const Color strong = key / key.largest();
    const Color lacking = Color::grey(1) - strong;
    if (lacking.sum() <= 0.001f)
        return pixel;

    const float edge = alpha > 0.08f && alpha < 0.92f ? 1 : 0.45f;
    const float amount = std::min(1.0f, (0.45f * edge + 0.55f) * (1 - keep) * (boost * 0.25f * edge + 1));
    const Color excess = (pixel - Color::grey(dot(lacking, pixel) / lacking.sum())).atLeast(0);
    const Color removed = excess * (strong * 0.82f + Color::grey(0.18f)) * amount;
    const Color weights = lacking.atLeast(0.15f);
    return (pixel - removed + weights * (removed.luma() / weights.sum())).clamped();
}

/// Removes the faint green that despilling leaves in nearly opaque hair.
inline Color defringeHair(Color pixel, Color key, float keep, float alpha)
{
    if (keep >= 1 || alpha <= 0.62f || alpha >= 0.985f || key.greenLead() < 0)
        return pixel;
    const float tint = pixel.greenLead();
    const float nearlyOpaque = smoothRamp(alpha, 0.62f, 0.8f) * (1 - smoothRamp(alpha, 0.94f, 0.985f));
    const float faint = smoothRamp(tint, fromByte(2), fromByte(8)) * (1 - smoothRamp(tint, fromByte(32), fromByte(52)));
    pixel.g = clamp01(pixel.g - tint * clamp01(nearlyOpaque * faint * (1 - keep) * 0.5f));
    return pixel;
}

} // namespace rerovo_vuz::bytedance_cv::matte
