#pragma once

#include "effects/chroma/image_view.h"

#include <array>
#include <optional>
#include <span>

namespace rerovo_vuz::bytedance_cv {

/// The key colour as it varies over an unevenly lit backdrop.
class LocalKeyGrid {
public:
    static constexpr int kColumns = 8;
    static constexpr int kRows = 6;

    /// Empty when too little of the picture shows the backdrop. Cells that do not take `globalKey`.
    static std::optional<LocalKeyGrid> build(RgbaView image, Color globalKey, KeyMode mode);

    /// The key of every pixel in row `y` of a picture of that height.
    void interpolateRow(int y, int height, std::span<Color> keys) const;

private:
    std::array<std::array<Color, kColumns>, kRows> m_keys;
};

} // namespace rerovo_vuz::bytedance_cv
