/*
 * Turns settings and an NV12 picture into the colours one frame is keyed against. A fixed key
 * passes through the transform and leaves the trackers empty; otherwise the picture is shrunk to a
 * small RGB grid, the detector searches that, and its answer updates the trackers, whose colours
 * are returned. Tracking state and the mode it was learnt under travel together in one State, so a
 * snapshot or rollback covers both.
 */
#include "effects/chroma/gpu_key_color.h"

#include "effects/chroma/key_settings.h"

namespace rerovo_vuz::bytedance_cv {
namespace {

// At 160 columns a landscape grid makes the detector step by 2 pixels, which gives 80 cells
// across.
constexpr int kGridColumns = 160;

// Works on a copy, so `color` is unchanged when the transform refuses. A null transform just
// passes the colour on.
bool transformColor(const KeyColorTransform& transform, Rgb8& color)
{
    std::array<int, 3> rgb{color.r, color.g, color.b};
    if (transform && !transform(rgb))
        return false;
    color = Rgb8::clamped(rgb[0], rgb[1], rgb[2]);
    return true;
}

int scaled(int value, int numerator, int denominator)
{
    // The product is taken in 64 bits and the quotient rounds down, so an index below
    // `denominator` maps to one below `numerator`.
    return static_cast<int>(std::int64_t{value} * numerator / denominator);
}

} // namespace

std::optional<KeyColors> GpuKeyColor::choose(const GreenScreenSettings& settings, const Nv12Picture& picture,
                                             const KeyColorTransform& transform)
{
    if (!autoKeyColorActive(settings)) {
        m_state = {};
        Rgb8 color = fixedKeyColor(settings);
        return transformColor(transform, color) ? std::optional(KeyColors{color}) : std::nullopt;
    }

    // What was found while looking for one colour is still good when either will do.
    const KeyMode mode = keyMode(settings);
    // Going from green to blue, or from either to one of them, forgets the tracked colours; going
    // to either keeps them.
    if (mode != m_state.mode && mode != KeyMode::Either)
        m_state = {};
    m_state.mode = mode;
    if (!detectKeyColor(picture, transform))
        return std::nullopt;
    return KeyColors{tracked(), m_state.trackers.secondary.color()};
}

void GpuKeyColor::seed(Rgb8 color)
{
    // The mode is set along with the colour, because choose() would otherwise see a change of mode
    // and drop the seed. A tie between green and blue counts as green.
    m_state.trackers.primary = PrimaryKeyTracker(color);
    m_state.mode = color.b > color.g ? KeyMode::Blue : KeyMode::Green;
}

void GpuKeyColor::reset()
{
    m_state = {};
    m_snapshot.reset();
}

void GpuKeyColor::rollback()
{
    // Without a snapshot the state stays as it is.
    m_state = m_snapshot.value_or(m_state);
    m_snapshot.reset();
}

bool GpuKeyColor::detectKeyColor(const Nv12Picture& picture, const KeyColorTransform& transform)
{
    KeyColorDetection detection = m_detector.detectChromaKeyColor(sampleGrid(picture), m_state.mode);
    // A detection that was not accepted skips the transform but still reaches the trackers. One
    // whose colours cannot be transformed leaves them untouched.
    if (detection.accepted()
        && (!transformColor(transform, detection.color)
            || (detection.secondary && !transformColor(transform, *detection.secondary))))
        return false;
    m_state.trackers.update(detection);
    return true;
}

RgbaView GpuKeyColor::sampleGrid(const Nv12Picture& picture)
{
    // The grid keeps the picture's proportions: 1920 by 1080 becomes 160 by 90. A very wide
    // picture still gets two rows.
    const ImageView<Rgba8> grid =
        m_grid.view(kGridColumns, std::max(2, scaled(picture.height, kGridColumns, picture.width)));
    for (int row = 0; row < grid.height; ++row) {
        const std::ptrdiff_t y = scaled(row, picture.height, grid.height);
        const std::uint8_t* luma = picture.data + y * picture.stride;
        // One chroma row serves two luma rows, so y / 2 must round down before it is multiplied by
        // the stride.
        const std::uint8_t* chroma = picture.chroma() + y / 2 * picture.stride;
        for (int column = 0; column < grid.width; ++column) {
            const int x = scaled(column, picture.width, kGridColumns);
            // Chroma bytes lie in pairs that start at even offsets: x = 13 reads bytes 12 and 13.
            const int pair = x - x % 2;
            grid.row(row)[column] = Rgba8::opaque(Color::ofYuv(luma[x], chroma[pair], chroma[pair + 1]));
        }
    }
    return grid;
}

} // namespace rerovo_vuz::bytedance_cv
