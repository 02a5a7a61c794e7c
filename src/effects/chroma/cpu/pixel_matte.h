#pragma once

#include "effects/chroma/cpu/cpu_params.h"
#include "effects/chroma/cpu/key_kernels.h"
#include "effects/chroma/cpu/local_key_grid.h"
#include "effects/chroma/cpu/row_bands.h"
#include "effects/chroma/key_detection.h"

namespace rerovo_vuz::bytedance_cv {

/// What one frame is keyed against.
struct FrameKey {
    Color color;
    std::optional<Color> secondary;
    BackdropKind kind = BackdropKind::None;
    /// When there is one, it takes the place of `color`.
    const LocalKeyGrid* grid = nullptr;
};

/// The engine's first pass: gives each pixel an alpha by its distance from the key, and cleans the key's colour out of
/// what stays.
class PixelMatte {
public:
    explicit PixelMatte(const KeyKernels& kernels)
        : m_kernels(kernels)
    {
        setParams({});
    }

    void setParams(const ChromaKeyCpuParams& params);
    const ChromaKeyCpuParams& params() const { return m_params; }

    /// `output` has the input's size, and gets premultiplied pixels. Runs on all cores.
    void apply(RgbaView input, const FrameKey& key, ImageView<Rgba8> output);

private:
    /// Contrast, brightness and gamma.
    class ToneCurve {
    public:
        void set(const ChromaKeyCpuParams& params);
        Color operator()(Color color) const;
        /// Gain and offset, when there is no gamma.
        std::optional<std::pair<float, float>> linear() const
        {
            return m_exponent == 1 ? std::optional(std::pair(m_gain, m_offset)) : std::nullopt;
        }

    private:
        float applyGamma(float channel) const;

        float m_gain = 1;
        float m_offset = 0;
        float m_exponent = 1;
        /// Unused while the exponent is 1.
        std::array<float, 256> m_gammaTable{};
    };

    class Frame;

    /// Storage for the rows that one band has in hand.
    struct Rows {
        ImageBuffer<Color> keys;
        ImageBuffer<Chroma> chromas;
        ImageBuffer<float> distances;
        ImageBuffer<PixelLeft> left;
    };

    void keyRows(const Frame& frame, RgbaView input, const FrameKey& key, ImageView<Rgba8> output, int first, int end,
                 Rows& rows) const;

    const KeyKernels m_kernels;
    ChromaKeyCpuParams m_params;
    ToneCurve m_tone;
    BandScratch<Rows> m_rows;
};

} // namespace rerovo_vuz::bytedance_cv
