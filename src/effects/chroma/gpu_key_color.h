#pragma once

#include "effects/chroma/key_trackers.h"
#include "effects/effect_settings.h"
#include "effects/nv12_picture.h"

#include <array>
#include <functional>

namespace rerovo_vuz::bytedance_cv {

/// Changes a colour as the stages ahead of the key change it. False when it cannot.
using KeyColorTransform = std::function<bool(std::array<int, 3>& rgb)>;

/// The colours that one frame is keyed against.
struct KeyColors {
    /// Empty while none is confirmed; the frame then passes unkeyed.
    std::optional<Rgb8> primary;
    std::optional<Rgb8> secondary;
};

/// Chooses the GPU keyer's colours, frame by frame: the one that was given, or those tracked in a small sample of the
/// picture. Makes no GL call.
class GpuKeyColor {
public:
    /// Empty when `transform`, which may be null, refuses.
    std::optional<KeyColors> choose(const GreenScreenSettings& settings, const Nv12Picture& picture,
                                    const KeyColorTransform& transform);

    void seed(Rgb8 color);
    std::optional<Rgb8> tracked() const { return m_state.trackers.primary.color(); }
    void reset();

    /// What is learnt from now on stays provisional until commit() or rollback().
    void takeSnapshot() { m_snapshot = m_state; }
    bool hasSnapshot() const { return m_snapshot.has_value(); }
    void commit() { m_snapshot.reset(); }
    void rollback();

private:
    struct State {
        KeyTrackers trackers;
        /// What the trackers were looking for. None for a fixed key.
        KeyMode mode = KeyMode::None;
    };

    bool detectKeyColor(const Nv12Picture& picture, const KeyColorTransform& transform);
    RgbaView sampleGrid(const Nv12Picture& picture);

    State m_state;
    std::optional<State> m_snapshot;
    KeyColorDetector m_detector;
    ImageBuffer<Rgba8> m_grid;
};

} // namespace rerovo_vuz::bytedance_cv
