/*
 * Estimates how the key colour drifts across a picture and gives a key for each pixel of a row.
 * build() samples the backdrop in 8 by 6 cells, puts the global key into those that show too
 * little of it, and smooths each cell with its neighbours into the grid's keys. interpolateRow()
 * then mixes the four nearest keys for each pixel, and only reads the grid, so one built grid
 * serves all rows.
 */
#include "effects/chroma/cpu/local_key_grid.h"

namespace rerovo_vuz::bytedance_cv {
namespace {

constexpr int kColumns = LocalKeyGrid::kColumns;
constexpr int kRows = LocalKeyGrid::kRows;
constexpr int kLeastSamples = 4;
constexpr int kLeastMeasuredCells = 16;

struct LocalKeyCell {
    Color color;
    /// How far it is trusted: from a third, for the fewest samples, to 1.
    float weight = 1;
};

using Cells = std::array<std::array<LocalKeyCell, kColumns>, kRows>;

/// The pixels that one cell covers along one axis.
struct Interval {
    // Neighbours share a boundary, so the cells cover the axis without gap or overlap even when it
    // does not divide evenly: 100 pixels in 8 cells give 0 to 12, then 12 to 25. With fewer pixels
    // than cells, some are empty.
    Interval(int index, int cells, int pixels)
        : begin(index * pixels / cells)
        , end((index + 1) * pixels / cells)
    {
    }

    int length() const { return end - begin; }
    bool isNearAnEnd(int at) const { return std::min(at - begin, end - 1 - at) < std::max(1, length() / 4); }

    int begin;
    int end;
};

/// From samples around the cell's rim. The purer a sample, the more it counts.
std::optional<LocalKeyCell> measureCell(RgbaView image, Interval columns, Interval rows, KeyMode mode)
{
    // In a picture of 1920 by 1080 a cell is 240 by 180 and the step 30. The floor of 1 keeps the
    // loops advancing in tiny cells.
    const int step = std::max(1, std::min(columns.length(), rows.length()) / 6);
    Color sum;
    float weights = 0;
    int samples = 0;
    for (int y = rows.begin; y < rows.end; y += step) {
        for (int x = columns.begin; x < columns.end; x += step) {
            const Rgba8 pixel = image.row(y)[x];
            const int lead = backdropLead(pixel.rgb(), mode);
            if (lead == 0 || !(columns.isNearAnEnd(x) || rows.isNearAnEnd(y)))
                continue;
            const float weight = 1 + 2 * static_cast<float>(lead) / 255;
            sum = sum + pixel.color() * weight;
            weights += weight;
            ++samples;
        }
    }
    if (samples < kLeastSamples)
        return std::nullopt;
    return LocalKeyCell{sum / weights, std::min(1.0f, weights / 12)};
}

// Reads the measured cells and never the smoothed ones, so the order of the calls does not matter.
// The cell itself counts double. One without a measurement holds the global key at weight 1, and
// pulls as hard as a fully trusted one.
Color smoothedAt(const Cells& cells, int column, int row)
{
    Color sum;
    float weights = 0;
    for (int y = std::max(row - 1, 0); y <= std::min(row + 1, kRows - 1); ++y) {
        for (int x = std::max(column - 1, 0); x <= std::min(column + 1, kColumns - 1); ++x) {
            const float weight = cells[y][x].weight * (x == column && y == row ? 2.0f : 1.0f);
            sum = sum + cells[y][x].color * weight;
            weights += weight;
        }
    }
    return sum / weights;
}

/// The first and the last cell sit on the first and the last pixel.
float cellsPerPixel(int cells, int pixels)
{
    return pixels < 2 ? 0 : static_cast<float>(cells - 1) / static_cast<float>(pixels - 1);
}

} // namespace

std::optional<LocalKeyGrid> LocalKeyGrid::build(RgbaView image, Color globalKey, KeyMode mode)
{
    Cells cells;
    int measured = 0;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const auto cell = measureCell(image, {column, kColumns, image.width}, {row, kRows, image.height}, mode);
            cells[row][column] = cell.value_or(LocalKeyCell{globalKey});
            measured += cell ? 1 : 0;
        }
    }
    if (measured < kLeastMeasuredCells)
        return std::nullopt;

    LocalKeyGrid grid;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column)
            grid.m_keys[row][column] = smoothedAt(cells, column, row);
    }
    return grid;
}

void LocalKeyGrid::interpolateRow(int y, int height, std::span<Color> keys) const
{
    const float down = static_cast<float>(y) * cellsPerPixel(kRows, height);
    // The last pixel row comes to 5, and is held to 4 so that there is a row below to mix with,
    // which it then takes whole.
    const int above = std::min(static_cast<int>(down), kRows - 2);
    const auto keyOfColumn = [&](int column) {
        return mix(m_keys[above][column], m_keys[above + 1][column], down - static_cast<float>(above));
    };

    const auto width = static_cast<int>(keys.size());
    const float step = cellsPerPixel(kColumns, width);
    int x = 0;
    for (int column = 0; column < kColumns - 1; ++column) {
        const Color left = keyOfColumn(column);
        const Color right = keyOfColumn(column + 1);
        // `x` carries on from column to column, so each pixel is written once. For 1920 pixels the
        // first column ends at 1919 / 7 = 274 and the last at 1919.
        for (const int last = (column + 1) * (width - 1) / (kColumns - 1); x <= last; ++x)
            keys[x] = mix(left, right, static_cast<float>(x) * step - static_cast<float>(column));
    }
}

} // namespace rerovo_vuz::bytedance_cv
