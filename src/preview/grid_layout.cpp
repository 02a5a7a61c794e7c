/*
 * Computes the tiles of a video grid in whole pixels, without keeping any state. The number of
 * sources decides the rows and columns, these cut the area into cells, and a picture is then
 * centred in its cell.
 */
#include "preview/grid_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace rerovo_vuz {
namespace {

constexpr int kMaxRows = 3;
constexpr int kOneAboveTwo = 3;

int divideRoundingUp(int positive, int divisor)
{
    // Rounds up without a sum that could overflow: 7 / 3 becomes 6 / 3 + 1 = 3. Needs a value of
    // at least 1.
    return (positive - 1) / divisor + 1;
}

/// Where the cell `index` of `count` equal ones starts.
int cellStart(int length, int index, int count)
{
    return static_cast<int>(qint64{length} * index / count);
}

QRect cellRect(QSize area, int row, int column, const GridShape& shape)
{
    const int left = cellStart(area.width(), column, shape.columns);
    const int top = cellStart(area.height(), row, shape.rows);
    // Each cell ends where the next one starts, so a width of 100 in three columns gives 33, 33
    // and 34.
    return {left, top, cellStart(area.width(), column + 1, shape.columns) - left,
            cellStart(area.height(), row + 1, shape.rows) - top};
}

} // namespace

GridShape gridShapeForSourceCount(int count)
{
    if (count <= 0)
        return {};
    if (count == kOneAboveTwo)
        return {.slotCount = count, .rows = 2, .columns = 2};

    // Five sources get 3 columns and 2 rows. Thirteen would get 4 by 4, so they are laid out as 3
    // rows of 5 instead.
    int columns = static_cast<int>(std::ceil(std::sqrt(count)));
    int rows = divideRoundingUp(count, columns);
    if (rows > kMaxRows) {
        rows = kMaxRows;
        columns = divideRoundingUp(count, kMaxRows);
    }
    return {static_cast<int>(std::min<qint64>(qint64{rows} * columns, INT_MAX)), rows, columns};
}

QRect gridTileRect(int index, int count, QSize area)
{
    const GridShape shape = gridShapeForSourceCount(count);
    if (index < 0 || index >= shape.slotCount || area.isEmpty())
        return {};
    // The upper tile takes the full width, and the other two are columns 0 and 1 of the second
    // row.
    if (count == kOneAboveTwo)
        return index == 0 ? QRect(0, 0, area.width(), area.height() / 2) : cellRect(area, 1, index - 1, shape);
    return cellRect(area, index / shape.columns, index % shape.columns, shape);
}

QRect fitVideoRect(const QRect& area, QSize videoSize)
{
    if (area.isEmpty() || videoSize.isEmpty())
        return area;
    const double aspect = static_cast<double>(videoSize.width()) / videoSize.height();
    // A picture narrower than the area is limited by the height: a square one in 400 by 200
    // becomes 200 by 200, 100 from the left.
    const QSize fitted = aspect < static_cast<double>(area.width()) / area.height()
                           ? QSize(static_cast<int>(area.height() * aspect), area.height())
                           : QSize(area.width(), static_cast<int>(area.width() / aspect));
    return {area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}

} // namespace rerovo_vuz
