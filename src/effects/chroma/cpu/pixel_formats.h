#pragma once

#include "effects/chroma/cpu/key_kernels.h"
#include "effects/chroma/image_view.h"

#include <span>

namespace rerovo_vuz::bytedance_cv {

/// Formats with an alpha are premultiplied by it. YUV is limited-range BT.601, of an even size.
enum class ChromaKeyPixelFormat { Rgba = 0, Bgra = 1, Argb = 2, Rgb = 3, Bgr = 4, Nv12 = 5, I420 = 6 };

constexpr bool isKnown(ChromaKeyPixelFormat format)
{
    return format >= ChromaKeyPixelFormat::Rgba && format <= ChromaKeyPixelFormat::I420;
}

/// Somebody else's frame. `stride` is in bytes; the chroma planes of I420 have half of it.
struct ChromaKeyFrame {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    ChromaKeyPixelFormat format = ChromaKeyPixelFormat::Rgba;
};

/// For a frame of a known format. The result lives in `buffer`.
RgbaView convertToRgba(const ChromaKeyFrame& frame, ImageBuffer<Rgba8>& buffer);

/// Fills what premultiplied `keyed` leaves uncovered from as many pixels of `background`, and so makes it opaque.
void compositeOver(const Rgba8* background, std::span<Rgba8> keyed, const KeyKernels& kernels = KeyKernels::chosen());

} // namespace rerovo_vuz::bytedance_cv
