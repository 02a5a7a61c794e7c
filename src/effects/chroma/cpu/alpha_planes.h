#pragma once

#include "effects/chroma/image_view.h"

// What the passes over a keyed picture's matte have in common. Planes have the picture's size.

namespace rerovo_vuz::bytedance_cv {

using BytePlane = ImageView<std::uint8_t>;

void extractAlpha(RgbaView keyed, BytePlane alpha);

/// The least and the greatest of the 3 x 3 values around each one in row `y`.
void erodeRow(BytePlane plane, int y, std::uint8_t* least);
void dilateRow(BytePlane plane, int y, std::uint8_t* greatest);

/// Gives a premultiplied pixel another alpha. One that was transparent has lost its colour, and comes back black.
inline void replaceAlpha(Rgba8& pixel, float alpha)
{
    pixel = Rgba8::premultiplied(pixel.straightColor(), alpha);
}

/// The same for the pixels of row `y`.
void replaceAlphas(ImageView<Rgba8> keyed, int y, const float* alphas);

} // namespace rerovo_vuz::bytedance_cv
