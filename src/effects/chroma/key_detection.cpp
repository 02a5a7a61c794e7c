/*
 * Finds a green or blue backdrop in a picture and reports its colour, kind and confidence, plus a
 * darker second shade if there is one. The picture is thinned to a grid of cells, and cells of the
 * backdrop's colour are joined into regions by flood fill. Regions are scored by shape, border
 * contact and evenness of colour; if none passes, regions of like chroma are scored together. The
 * winner's commonest chroma gives the key, and its cells are searched for the second shade. One
 * Search object keeps its buffers between runs, and its steps must run in the order that run()
 * gives them.
 */
#include "effects/chroma/key_detection.h"

#include <array>
#include <bit>
#include <limits>
#include <ranges>
#include <span>
#include <utility>

namespace rerovo_vuz::bytedance_cv {
namespace {

/// A picture is judged by at most this many cells along its longer side, each of them by one pixel.
constexpr int kCellsAcross = 96;
// The step between cells is rounded up, so neither side can exceed kCellsAcross and this bounds
// the whole grid.
constexpr std::size_t kMostCells = std::size_t{kCellsAcross} * kCellsAcross;

// Single bits, so that sides can be joined with | and counted with popcount.
enum Side : unsigned { Left = 1, Right = 2, Top = 4, Bottom = 8 };

// An empty whole counts as 1, which gives 0 here instead of a division by zero.
float share(int part, int whole)
{
    return static_cast<float>(part) / static_cast<float>(std::max(whole, 1));
}

struct ChromaBin {
    static constexpr int kCount = 64;

    int cb = 0;
    int cr = 0;

    static ChromaBin of(Rgb8 pixel)
    {
        // The clamp keeps a chroma of 1.0, which would land in bin 64, inside the last bin, 63.
        // Neutral grey, at 0.501961, falls in bin 32.
        const auto bin = [](float value) { return std::clamp(static_cast<int>(value * kCount), 0, kCount - 1); };
        const Chroma chroma = Color::of(pixel).chroma();
        return {bin(chroma.cb), bin(chroma.cr)};
    }

    // Covers the same nine bins that ChromaHistogram::support() adds up, so the members picked
    // with it are those that were counted.
    bool isNear(ChromaBin other) const { return std::abs(cb - other.cb) <= 1 && std::abs(cr - other.cr) <= 1; }
};

class ChromaHistogram {
public:
    // Shifted by one for the margin: bin 0 is stored at index 1.
    int& operator[](ChromaBin bin) { return m_counts[bin.cb + 1][bin.cr + 1]; }

    /// Of a bin and its eight neighbours.
    int support(ChromaBin bin) const
    {
        int sum = 0;
        // Because of that shift, starting at bin.cb begins one bin below the one asked for. The
        // margin lets bins 0 and 63 be summed without range checks.
        for (int cb = bin.cb; cb < bin.cb + 3; ++cb)
            sum += m_counts[cb][bin.cr] + m_counts[cb][bin.cr + 1] + m_counts[cb][bin.cr + 2];
        return sum;
    }

private:
    /// With an empty margin all round.
    int m_counts[ChromaBin::kCount + 2][ChromaBin::kCount + 2] = {};
};

struct Cell {
    Rgb8 color;
    /// Has the backdrop's colour, and belongs to no region yet.
    bool available = false;
    // Lies in the middle half of the width and the middle three fifths of the height.
    bool central = false;
    /// The border bands that it lies in.
    unsigned sides = 0;
};

struct Member {
    Rgb8 color;
    ChromaBin bin;
};

// A running sum of colours in whole bytes. Even a full grid of 9216 cells at 255 sums to about
// 2.35 million, so int is ample.
struct ColorSum {
    std::array<int, 3> channels{};
    int count = 0;

    void add(Rgb8 color) { add({{color.r, color.g, color.b}, 1}); }
    void add(const ColorSum& other)
    {
        std::ranges::transform(channels, other.channels, channels.begin(), std::plus());
        count += other.count;
    }

    Color mean() const
    {
        // The shares are still on the byte scale; dividing by 255 brings them to the 0 to 1 range
        // of Color.
        return Color{share(channels[0], count), share(channels[1], count), share(channels[2], count)} / 255;
    }

    Rgb8 roundedMean() const
    {
        // Rounds to nearest in integers: a sum of 5 over 2 cells gives (10 + 2) / 4 = 3. An empty
        // sum gives black.
        const auto rounded = [this](int sum) { return (2 * sum + count) / std::max(2 * count, 1); };
        return Rgb8::clamped(rounded(channels[0]), rounded(channels[1]), rounded(channels[2]));
    }
};

/// How many cells, and where.
struct Extent {
    int cells = 0;
    int borderCells = 0;
    int centerCells = 0;
    unsigned sides = 0;
    // The minima start at the largest int so that the first cell replaces them. Until a cell is
    // added, width() and height() mean nothing.
    int minX = std::numeric_limits<int>::max();
    int minY = std::numeric_limits<int>::max();
    int maxX = 0;
    int maxY = 0;

    // Position is in cells, not pixels. A corner cell counts as one border cell but sets two side
    // bits.
    void add(const Cell& cell, int x, int y) { add({1, cell.sides != 0, cell.central, cell.sides, x, y, x, y}); }
    void add(const Extent& other)
    {
        cells += other.cells;
        borderCells += other.borderCells;
        centerCells += other.centerCells;
        sides |= other.sides;
        minX = std::min(minX, other.minX);
        minY = std::min(minY, other.minY);
        maxX = std::max(maxX, other.maxX);
        maxY = std::max(maxY, other.maxY);
    }

    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
};

/// An extent, measured against the whole picture's.
struct Shape {
    // Edgeness multiplies two ramps: one falls as more of the part's own cells are central, the
    // other as the part fills more of the picture's centre. With 47% of its cells central, the
    // first is (0.68 - 0.47) / 0.42 = 0.5; if it also holds at most 8% of the centre, the second
    // is 1 and the result 0.5.
    Shape(const Extent& part, const Extent& whole)
        : coverage(share(part.cells, whole.cells))
        , borderShare(share(part.borderCells, whole.borderCells))
        , borderFrac(share(part.borderCells, part.cells))
        , minSpan(std::min(share(part.width(), whole.width()), share(part.height(), whole.height())))
        , maxSpan(std::max(share(part.width(), whole.width()), share(part.height(), whole.height())))
        , sides(static_cast<float>(std::popcount(part.sides)))
        , horizontal((part.sides & (Left | Right)) != 0 ? 1.0f : 0.0f)
        , vertical((part.sides & (Top | Bottom)) != 0 ? 1.0f : 0.0f)
        , edgeness(clamp01((0.68f - share(part.centerCells, part.cells)) / 0.42f)
                   * clamp01((0.4f - share(part.centerCells, whole.centerCells)) / 0.32f))
    {
    }

    float coverage;
    // Of the picture's border cells, the share that this part holds.
    float borderShare;
    // Of the part's own cells, the share that lies on the border.
    float borderFrac;
    // Width and height are each taken as a fraction of the picture's; this is the smaller one, so
    // a thin strip scores low here and high in maxSpan.
    float minSpan;
    float maxSpan;
    float sides;
    // 1 when the part touches the left or right side, else 0; `vertical` is the same for top and
    // bottom.
    float horizontal;
    float vertical;
    /// How well it keeps out of the middle, where the subject is.
    float edgeness;
};

/// Connected cells of the backdrop's colour.
struct Region {
    Extent extent;
    // A window into Search::m_members. It stays empty in the merged region that chooseGroup()
    // builds.
    std::span<const Member> members;
    /// The members of the commonest chroma.
    ColorSum peak;
};

// The default is a rejection. Its score of 0 cannot beat the initial best, which is also 0.
struct Verdict {
    BackdropKind kind = BackdropKind::None;
    float score = 0;
    float confidence = 0;
};

// Averages the standard deviation of the three channels and maps it to 1 for a flat colour and 0
// from 46 byte steps up; a deviation of 23 gives 0.5. `members` must not be empty, since its size
// is a divisor.
float uniformityOf(std::span<const Member> members)
{
    const auto count = static_cast<double>(members.size());
    double deviations = 0;
    for (const auto channel : {&Rgb8::r, &Rgb8::g, &Rgb8::b}) {
        double sum = 0;
        double squares = 0;
        for (const Member& member : members) {
            const double value = member.color.*channel;
            sum += value;
            squares += value * value;
        }
        // Rounding can push the variance of a flat colour slightly below zero, and the root would
        // then be NaN.
        deviations += std::sqrt(std::max(squares / count - (sum / count) * (sum / count), 0.0));
    }
    return clamp01(static_cast<float>(1 - deviations / 3 / 46));
}

// Tries the stricter Wide first. A region that misses it, by its limits or by its score, can still
// pass as Partial.
Verdict judgeRegion(const Region& region, const Extent& whole)
{
    const Shape shape(region.extent, whole);
    const float peakFrac = share(region.peak.count, region.extent.cells);
    const float uniformity = uniformityOf(region.members);
    const float confidence = 0.3f * peakFrac + 0.22f * uniformity + 0.16f * shape.borderFrac;

    // Meeting these limits exactly is not enough: they add up to 1.063, so peakFrac and uniformity
    // must supply the other 0.287 of the 1.35 needed.
    if (shape.coverage >= 0.18f && shape.borderShare >= 0.22f && shape.minSpan >= 0.45f && shape.sides >= 2) {
        const float score = 1.1f * shape.borderShare + 1.45f * shape.coverage + 0.8f * shape.minSpan + 0.5f * peakFrac
                          + 0.4f * uniformity + 0.1f * shape.sides;
        if (score >= 1.35f)
            return {BackdropKind::Wide, score, clamp01(confidence + 0.22f + 0.24f * shape.coverage)};
    }
    // Meant for a strip along an edge: long in one direction, possibly narrow in the other, and
    // mostly clear of the centre.
    if (shape.coverage >= 0.06f && shape.borderFrac >= 0.28f && shape.maxSpan >= 0.45f && shape.minSpan >= 0.16f
        && shape.edgeness >= 0.16f) {
        // Touching left or right counts about twice as much as touching top or bottom. The third
        // term gives 0 for one side, 0.07 for two and 0.14 from three up.
        const float contact = 0.18f * shape.vertical + 0.38f * shape.horizontal
                            + 0.14f * clamp01((shape.sides - 1) * 0.5f) + 0.3f * shape.borderFrac;
        const float score = 0.72f * shape.maxSpan + 1.2f * contact + 0.2f * shape.minSpan + 0.68f * shape.edgeness
                          + 0.45f * peakFrac + 0.35f * uniformity - 0.1f * shape.coverage;
        if (score >= 1.08f)
            return {BackdropKind::Partial, score, clamp01(confidence + 0.18f + 0.18f * shape.edgeness)};
    }
    return {};
}

// Judges separate pieces by their joint outline alone, without peak or uniformity. The result is
// at most Partial, however much the pieces cover.
Verdict judgeGroup(const Shape& shape)
{
    if (shape.coverage < 0.07f || shape.borderShare < 0.04f || shape.maxSpan < 0.55f || shape.minSpan < 0.22f
        || shape.borderFrac < 0.16f || shape.sides < 2)
        return {};
    const float score = 0.7f * shape.borderShare + 1.2f * shape.coverage + 0.8f * shape.maxSpan + 0.35f * shape.minSpan
                      + 0.55f * shape.borderFrac + 0.12f * shape.sides;
    const float confidence = 0.55f * shape.coverage + 0.18f + 0.3f * shape.borderShare + 0.25f * shape.borderFrac;
    return {BackdropKind::Partial, score, clamp01(confidence)};
}

/// A second cluster among the backdrop's cells: darker than the key, and of nearly but not quite its chroma.
std::optional<Rgb8> findSecondary(std::span<const Member> members, Color primary)
{
    // The gap of 0.05 in luma is about 13 byte steps.
    const auto isDarker = [&](const Member& member) {
        return Color::of(member.color).luma() <= primary.luma() - 0.05f;
    };
    ChromaHistogram histogram;
    for (const Member& member : members) {
        // Nearer than 0.012 is taken for the key itself, farther than 0.075 for another colour.
        const float distance = chromaDistance(Color::of(member.color), primary);
        if (isDarker(member) && distance >= 0.012f && distance <= 0.075f)
            ++histogram[member.bin];
    }

    ChromaBin peak;
    int peakSupport = 0;
    // Walks the bins one by one; on equal support the first stays.
    for (int label = 0; label < ChromaBin::kCount * ChromaBin::kCount; ++label) {
        const ChromaBin bin{label / ChromaBin::kCount, label % ChromaBin::kCount};
        if (const int support = histogram.support(bin); support > peakSupport) {
            peak = bin;
            peakSupport = support;
        }
    }
    // Rounded up: 300 members give 15. Up to 240 members the floor of 12 decides instead.
    const int twentieth = (static_cast<int>(members.size()) + 19) / 20;
    if (peakSupport < std::max(12, twentieth))
        return std::nullopt;

    ColorSum shade;
    // Collects afresh from the members, without the distance limits. The sum cannot be empty,
    // since the darker members that gave the peak its support are found again.
    for (const Member& member : members) {
        if (isDarker(member) && member.bin.isNear(peak))
            shade.add(member.color);
    }
    return shade.roundedMean();
}

float rankOf(const KeyColorDetection& detection)
{
    if (detection.kind == BackdropKind::None)
        return -1;
    return detection.confidence + (detection.kind == BackdropKind::Wide ? 0.2f : 0.0f);
}

} // namespace

/// The search for a backdrop of one colour.
class KeyColorDetector::Search {
public:
    Search()
    {
        m_cells.reserve(kMostCells);
        // A cell is pushed at most once per run, so the stack never outgrows this.
        m_stack.reserve(kMostCells);
        // Regions point into this one, so it must never move.
        m_members.reserve(kMostCells);
        m_backdrop.reserve(kMostCells);
        // Regions join across diagonals too, so no 2 by 2 block of cells can hold two of them; a
        // quarter of the cells is therefore enough.
        m_regions.reserve(kMostCells / 4);
    }

    KeyColorDetection run(RgbaView image, KeyMode mode)
    {
        sampleCells(image, mode);
        findRegions();
        m_best = {};
        chooseRegion();
        // Groups are a fallback, tried when no single region passed. m_color and m_backdrop belong
        // to this run only once m_best has a kind.
        if (m_best.kind == BackdropKind::None)
            chooseGroup();
        if (m_best.kind == BackdropKind::None)
            return {};
        return {m_color, m_best.confidence, m_best.kind, findSecondary(m_backdrop, Color::of(m_color)), mode};
    }

private:
    void sampleCells(RgbaView image, KeyMode mode)
    {
        const int width = image.width;
        const int height = image.height;
        // Rounded up: a 160 by 90 image gives (160 + 95) / 96 = 2, hence 80 by 45 cells.
        const int step = (std::max(width, height) + kCellsAcross - 1) / kCellsAcross;
        const auto bands = [](int position, int length, Side start, Side end) {
            // In pixels: an eighth of the length, but at least 8, and no more than a quarter. A
            // length of 160 gives 20, one of 40 gives 8, one of 20 gives 5.
            const int band = std::min(std::max(1, length / 4), std::max(8, length / 8));
            return (position < band ? start : 0u) | (position >= length - band ? end : 0u);
        };

        m_cells.clear();
        m_whole = {};
        for (int y = 0; y < height; y += step) {
            for (int x = 0; x < width; x += step) {
                const Rgb8 color = image.row(y)[x].rgb();
                const bool central = x >= width / 4 && x < 3 * width / 4 && y >= height / 5 && y < 4 * height / 5;
                m_cells.push_back({color, backdropLead(color, mode) > 0, central,
                                   bands(x, width, Left, Right) | bands(y, height, Top, Bottom)});
                // The whole picture's extent also records the grid's size, which grow() reads back
                // as its column count and limits.
                m_whole.add(m_cells.back(), x / step, y / step);
            }
        }
    }

    /// A region that reaches no border is something in front of the camera, not the backdrop.
    void findRegions()
    {
        m_members.clear();
        m_regions.clear();
        for (int seed = 0; seed < m_whole.cells; ++seed) {
            if (!m_cells[seed].available)
                continue;
            // grow() appends to m_members, so what lies past this mark afterwards is exactly the
            // new region.
            const std::size_t firstMember = m_members.size();
            const Extent extent = grow(seed);
            const auto members = std::span(m_members).subspan(firstMember);
            if (extent.borderCells > 0)
                m_regions.push_back({extent, members, peakOf(members)});
        }
    }

    // Flood fill over the eight neighbours, with a stack of its own instead of recursion. It uses
    // up the `available` flags, so the cells must be sampled anew before another search.
    Extent grow(int seed)
    {
        const auto claim = [this](int index) {
            // The flag is cleared on pushing, not on popping. Otherwise a cell could be pushed by
            // several neighbours and counted more than once.
            if (std::exchange(m_cells[index].available, false))
                m_stack.push_back(index);
        };
        const int columns = m_whole.width();
        Extent extent;
        for (claim(seed); !m_stack.empty();) {
            const Cell& cell = m_cells[m_stack.back()];
            // The position must be read before pop_back(). `cell` refers into m_cells and stays
            // valid after it.
            const int x = m_stack.back() % columns;
            const int y = m_stack.back() / columns;
            m_stack.pop_back();
            extent.add(cell, x, y);
            m_members.push_back({cell.color, ChromaBin::of(cell.color)});
            // Clamped to the grid; without that, a column past the end of a row would index the
            // start of the next.
            for (int row = std::max(y - 1, 0); row <= std::min(y + 1, m_whole.maxY); ++row) {
                for (int column = std::max(x - 1, 0); column <= std::min(x + 1, m_whole.maxX); ++column)
                    claim(row * columns + column);
            }
        }
        return extent;
    }

    // The peak is the member's bin with the most support including its neighbours, so a colour
    // that straddles two bins is not split. `members` must not be empty.
    ColorSum peakOf(std::span<const Member> members)
    {
        for (const Member& member : members)
            ++m_histogram[member.bin];
        const ChromaBin peak =
            std::ranges::max(members, {}, [this](const Member& member) { return m_histogram.support(member.bin); }).bin;

        ColorSum sum;
        for (const Member& member : members) {
            // Clears just the bins this region used, which is cheaper than wiping the table. It
            // can share the loop because isNear() compares bins and reads no counts.
            m_histogram[member.bin] = 0;
            if (member.bin.isNear(peak))
                sum.add(member.color);
        }
        return sum;
    }

    void chooseRegion()
    {
        for (const Region& region : m_regions) {
            if (takeIfBetter(judgeRegion(region, m_whole), region.peak))
                m_backdrop.assign(region.members.begin(), region.members.end());
        }
    }

    /// A subject can cut the backdrop into pieces of which none is enough by itself.
    void chooseGroup()
    {
        // Specks are dropped first: of 3600 cells, a region needs at least 44 to stay.
        std::erase_if(m_regions,
                      [this](const Region& each) { return share(each.extent.cells, m_whole.cells) < 0.012f; });
        for (const Region& seed : m_regions) {
            // Likeness is measured against the seed, not between members, so each region takes a
            // turn as seed. The filter is evaluated anew on each pass, and m_regions must not
            // change meanwhile.
            auto group = m_regions | std::views::filter([&](const Region& region) {
                             return chromaDistance(region.peak.mean(), seed.peak.mean()) <= 0.045f;
                         });
            Region merged;
            for (const Region& region : group) {
                merged.extent.add(region.extent);
                merged.peak.add(region.peak);
            }
            // The seed always matches itself, so a count of 1 means it found no partner.
            if (std::ranges::distance(group) < 2 || !takeIfBetter(judgeGroup({merged.extent, m_whole}), merged.peak))
                continue;
            m_backdrop.clear();
            for (const Region& region : group)
                m_backdrop.insert(m_backdrop.end(), region.members.begin(), region.members.end());
        }
    }

    // Must be followed by an update of m_backdrop when it returns true, or the second shade would
    // be sought in the wrong cells. On equal scores the earlier candidate stays.
    bool takeIfBetter(const Verdict& verdict, const ColorSum& peak)
    {
        if (verdict.score <= m_best.score)
            return false;
        m_best = verdict;
        m_color = peak.roundedMean();
        return true;
    }

    // Row by row: the cell at column x and row y has index y * columns + x.
    std::vector<Cell> m_cells;
    Extent m_whole;
    std::vector<int> m_stack;
    /// Region by region.
    std::vector<Member> m_members;
    std::vector<Region> m_regions;
    /// Empty between regions.
    ChromaHistogram m_histogram;

    /// The best backdrop so far, its colour and its cells.
    Verdict m_best;
    Rgb8 m_color;
    // A copy, gathered from one region or from several that do not lie next to each other in
    // m_members.
    std::vector<Member> m_backdrop;
};

// Defined here, where Search is a complete type, as creating and destroying its owner requires.
KeyColorDetector::KeyColorDetector() = default;

KeyColorDetector::~KeyColorDetector() = default;

KeyColorDetection KeyColorDetector::detectChromaKeyColor(RgbaView image, KeyMode mode)
{
    if (!image.pixels || image.width < 1 || image.height < 1 || mode == KeyMode::None)
        return {};
    // Built at the first real search and kept, so that later frames reuse its buffers.
    if (!m_search)
        m_search = std::make_unique<Search>();
    if (mode != KeyMode::Either)
        return m_search->run(image, mode);

    // Both searches use the same buffers in turn, which works because the result is returned by
    // value.
    const KeyColorDetection green = m_search->run(image, KeyMode::Green);
    const KeyColorDetection blue = m_search->run(image, KeyMode::Blue);
    // Green wins a tie, which includes the case where neither colour was found.
    return rankOf(blue) > rankOf(green) ? blue : green;
}

} // namespace rerovo_vuz::bytedance_cv
