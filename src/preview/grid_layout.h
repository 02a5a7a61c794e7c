#pragma once

#include <QRect>

namespace rerovo_vuz {

struct GridShape {
    int slotCount = 0;
    int rows = 0;
    int columns = 0;
};

/// As square as can be, with at most three rows. Three sources are special: one above two.
GridShape gridShapeForSourceCount(int count);

/// The tiles of a grid touch without gaps. Null for an index outside the grid.
QRect gridTileRect(int index, int count, QSize area);

/// The largest rectangle with the video's aspect ratio, centred in `area`. An empty area comes back as it is.
QRect fitVideoRect(const QRect& area, QSize videoSize);

} // namespace rerovo_vuz
