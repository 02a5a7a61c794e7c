#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The colour arithmetic that both keyers and the detector agree on. Pictures are BT.601, but keys are compared in
// BT.709: every threshold is tuned for that.

namespace rerovo_vuz::bytedance_cv {

constexpr float clamp01(float value)
{
    const float positive = value > 0 ? value : 0;
    return positive < 1 ? positive : 1;
}

constexpr float fromByte(std::uint8_t value)
{
    return static_cast<float>(value) * (1.0f / 255);
}

constexpr std::uint8_t toByte(float value)
{
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative, and unlike lround it vectorises.
    return static_cast<std::uint8_t>(static_cast<int>(clamp01(value) * 255 + 0.5f));
}

/// The backdrop to look for.
enum class KeyMode { None = 0, Green = 1, Blue = 2, Either = 3 };

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    static constexpr Rgb8 clamped(int r, int g, int b)
    {
        const auto byte = [](int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); };
        return {byte(r), byte(g), byte(b)};
    }

    bool operator==(const Rgb8&) const = default;
};

inline constexpr Rgb8 kPureGreen{0, 255, 0};
inline constexpr Rgb8 kPureBlue{0, 0, 255};

struct Chroma {
    float cb = 0;
    float cr = 0;
};

/// Channels from 0 to 1.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;

    static constexpr Color of(Rgb8 bytes) { return {fromByte(bytes.r), fromByte(bytes.g), fromByte(bytes.b)}; }
    static constexpr Color grey(float level) { return {level, level, level}; }

    /// From the bytes of a limited-range BT.601 pixel. Not clamped.
    static constexpr Color ofYuv(std::uint8_t luma, std::uint8_t blue, std::uint8_t red)
    {
        const float y = static_cast<float>(luma - 16) * (1.0f / 219);
        const float u = static_cast<float>(blue - 128) * (1.0f / 224);
        const float v = static_cast<float>(red - 128) * (1.0f / 224);
        return {y + 1.402f * v, y - (0.344136f * u + 0.714136f * v), y + 1.772f * u};
    }

    constexpr Rgb8 bytes() const { return {toByte(r), toByte(g), toByte(b)}; }
    constexpr Color clamped() const { return {clamp01(r), clamp01(g), clamp01(b)}; }
    constexpr Color atLeast(float floor) const { return {std::max(r, floor), std::max(g, floor), std::max(b, floor)}; }

    constexpr float luma() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
    constexpr Chroma chroma() const
    {
        return {-0.100644f * r - 0.338572f * g + 0.439216f * b + 0.501961f,
                0.439216f * r - 0.398942f * g - 0.040274f * b + 0.501961f};
    }

    constexpr float sum() const { return r + g + b; }
    constexpr float largest() const { return std::max(r, std::max(g, b)); }
    constexpr float saturation() const { return largest() - std::min(r, std::min(g, b)); }
    /// How far a channel stands above both others.
    constexpr float greenLead() const { return g - std::max(r, b); }
    constexpr float blueLead() const { return b - std::max(r, g); }
    constexpr bool isBlueDominant() const { return blueLead() > 0; }

    friend constexpr Color operator+(Color x, Color y) { return {x.r + y.r, x.g + y.g, x.b + y.b}; }
    friend constexpr Color operator-(Color x, Color y) { return {x.r - y.r, x.g - y.g, x.b - y.b}; }
    friend constexpr Color operator*(Color x, Color y) { return {x.r * y.r, x.g * y.g, x.b * y.b}; }
    friend constexpr Color operator*(Color x, float factor) { return x * grey(factor); }
    friend constexpr Color operator/(Color x, float divisor) { return x * (1 / divisor); }
};

constexpr float dot(Color x, Color y)
{
    return (x * y).sum();
}

constexpr Color mix(Color from, Color to, float fraction)
{
    return from + (to - from) * fraction;
}

/// The sum of the differences of the channels.
inline float channelDistance(Color x, Color y)
{
    return std::abs(x.r - y.r) + std::abs(x.g - y.g) + std::abs(x.b - y.b);
}

inline float chromaDistance(Chroma x, Chroma y)
{
    const float cb = x.cb - y.cb;
    const float cr = x.cr - y.cr;
    return std::sqrt(cb * cb + cr * cr);
}

inline float chromaDistance(Color x, Color y)
{
    return chromaDistance(x.chroma(), y.chroma());
}

/// By how many steps the channel of a green or blue backdrop exceeds both others; 0 when the pixel is too dark or too
/// dull to be part of one.
constexpr int backdropLead(Rgb8 pixel, KeyMode mode)
{
    const int dominant = mode == KeyMode::Blue ? pixel.b : pixel.g;
    const int other = mode == KeyMode::Blue ? pixel.g : pixel.b;
    const int lead = dominant - std::max<int>(pixel.r, other);
    const int saturation = dominant - std::min<int>(pixel.r, other);
    return dominant >= 48 && lead > 12 && saturation >= 24 ? lead : 0;
}

/// The gain for a contrast setting, of which 0 is neutral.
constexpr float contrastFactor(float contrast)
{
    return contrast >= 0 ? contrast + 1 : 1 / (1 - contrast);
}

} // namespace rerovo_vuz::bytedance_cv
