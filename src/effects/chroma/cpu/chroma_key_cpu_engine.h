#pragma once

#include "effects/chroma/cpu/matte_filters.h"
#include "effects/chroma/cpu/pixel_formats.h"
#include "effects/chroma/cpu/pixel_matte.h"
#include "effects/chroma/key_trackers.h"

namespace rerovo_vuz::bytedance_cv {

/// Keys a backdrop out of frames on the CPU. One thread at a time calls it; each pass runs in bands of rows on all of
/// OpenCV's threads, and returns when they are done. Its buffers grow to the largest frame, and from then on it
/// allocates nothing.
class ChromaKeyCpuEngine {
public:
    /// Nothing is written unless it is Ok.
    enum class Result { Ok = 0, NullPointer = -1, InvalidSize = -2, UnsupportedFormat = -3 };

    explicit ChromaKeyCpuEngine(const KeyKernels& kernels = KeyKernels::chosen())
        : m_kernels(kernels)
        , m_matte(kernels)
    {
    }

    const ChromaKeyCpuParams& getParams() const { return m_matte.params(); }
    /// What was tracked is kept while the method, the preset and the colour stay the same.
    void setParams(const ChromaKeyCpuParams& params);
    /// Forgets all that earlier frames taught it.
    void reset();

    /// Keys this colour, and counts it as confirmed.
    void setKeyColor(Rgb8 color);
    /// The confirmed colour. While a tracking method has none, frames pass unkeyed.
    std::optional<Rgb8> getKeyColor() const { return m_tracking.trackers.primary.color(); }

    /// `output` gets width x height premultiplied pixels.
    Result process(const ChromaKeyFrame& input, Rgba8* output);
    /// The same, made opaque by a background that is laid out like the input.
    Result processComposite(const ChromaKeyFrame& input, const std::uint8_t* background, Rgba8* output);

private:
    /// The kind of backdrop, which changes only when three detections in a row say so.
    struct KindHysteresis {
        BackdropKind confirmed = BackdropKind::None;
        BackdropKind candidate = BackdropKind::None;
        int count = 0;

        void update(BackdropKind seen);
    };

    struct Tracking {
        KeyTrackers trackers;
        KindHysteresis kind;
        /// Only ever for a wide backdrop.
        std::optional<LocalKeyGrid> grid;
    };

    void computeMatte(RgbaView input, ImageView<Rgba8> output);
    std::optional<FrameKey> trackKey(RgbaView input, KeyMode mode);

    const KeyKernels m_kernels;
    Rgb8 m_keyColor = kPureGreen;
    Tracking m_tracking;
    KeyColorDetector m_detector;

    PixelMatte m_matte;
    EdgeRefiner m_edges;
    MatteShaper m_shaper;
    TemporalMatteState m_temporal;
    /// The input as RGBA, and after it the background.
    ImageBuffer<Rgba8> m_rgba;
};

} // namespace rerovo_vuz::bytedance_cv
