#pragma once

#include "effects/chroma/key_color.h"

#include <cstddef>
#include <vector>

namespace rerovo_vuz::bytedance_cv {

struct Rgba8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    static constexpr Rgba8 opaque(Color color) { return {toByte(color.r), toByte(color.g), toByte(color.b), 255}; }
    static constexpr Rgba8 premultiplied(Color color, float alpha)
    {
        return {toByte(color.r * alpha), toByte(color.g * alpha), toByte(color.b * alpha), toByte(alpha)};
    }

    constexpr Rgb8 rgb() const { return {r, g, b}; }
    /// As it is stored.
    constexpr Color color() const { return {fromByte(r), fromByte(g), fromByte(b)}; }
    /// As it was before it was multiplied by its alpha.
    constexpr Color straightColor() const { return a == 255 || a == 0 ? color() : color() / fromByte(a); }
};

/// Somebody else's pixels, in rows without padding.
template <class Pixel>
struct ImageView {
    Pixel* pixels = nullptr;
    int width = 0;
    int height = 0;

    Pixel* row(int y) const { return pixels + std::ptrdiff_t{y} * width; }
    /// Beyond an edge, the edge repeats.
    Pixel* clampedRow(int y) const { return row(std::clamp(y, 0, height - 1)); }
    std::size_t count() const { return static_cast<std::size_t>(width) * height; }

    operator ImageView<const Pixel>() const { return {pixels, width, height}; }
};

using RgbaView = ImageView<const Rgba8>;

/// Storage that lasts from frame to frame and only ever grows.
template <class Pixel>
class ImageBuffer {
public:
    /// What it held stays as long as the size does.
    ImageView<Pixel> view(int width, int height)
    {
        m_pixels.resize(std::max(m_pixels.size(), static_cast<std::size_t>(width) * height));
        return {m_pixels.data(), width, height};
    }

private:
    std::vector<Pixel> m_pixels;
};

} // namespace rerovo_vuz::bytedance_cv
