#pragma once

#include "effects/chroma/cpu/cpu_params.h"
#include "effects/chroma/cpu/row_bands.h"
#include "effects/chroma/image_view.h"

// The passes that follow PixelMatte, in their order. Each rewrites a premultiplied picture in place, on all cores.

namespace rerovo_vuz::bytedance_cv {

/// Evens soft edges out along the picture's own, and fills pinholes and specks of the key's colour in the subject.
class EdgeRefiner {
public:
    /// `keyed` was made from `input`.
    void refineEdges(RgbaView input, Color key, ImageView<Rgba8> keyed);

private:
    ImageBuffer<std::uint8_t> m_alpha;
    ImageBuffer<std::uint8_t> m_marks;
    BandScratch<ImageBuffer<std::uint8_t>> m_rows;
};

/// Erodes and dilates the matte, then blurs or sharpens it.
class MatteShaper {
public:
    void apply(const ChromaKeyCpuParams& params, ImageView<Rgba8> keyed);

private:
    void blur(ImageView<std::uint8_t> alpha, int radius, bool sharpen, ImageView<Rgba8> keyed);
    static void blurRows(ImageView<std::uint8_t> alpha, int radius, float totalWeight, bool sharpen,
                         ImageView<Rgba8> keyed, int first, int end, ImageBuffer<float>& scratch);

    ImageBuffer<std::uint8_t> m_alpha;
    ImageBuffer<std::uint8_t> m_spare;
    BandScratch<ImageBuffer<float>> m_rows;
};

/// Calms the flicker of a matte by blending it with the previous frame's, except where something has moved.
class TemporalMatteState {
public:
    void apply(float strength, ImageView<Rgba8> keyed);
    void reset() { m_width = m_height = 0; }

private:
    ImageBuffer<float> m_previous;
    /// 0 while there is no previous matte.
    int m_width = 0;
    int m_height = 0;
};

} // namespace rerovo_vuz::bytedance_cv
