#pragma once

#include <QString>
#include <opencv2/core/mat.hpp>

#include <array>
#include <string>
#include <vector>

namespace rerovo_vuz::bytedance_cv {

/// A three-dimensional colour table. Every triple is red, green, blue.
struct CubeLut {
    /// The fourth float is padding, so that an entry loads as one vector.
    using Entry = std::array<float, 4>;

    /// Grid points along each axis; 0 while empty.
    int size = 0;
    /// The input colours of the first and the last grid point.
    std::array<float, 3> domainMin{0, 0, 0};
    std::array<float, 3> domainMax{1, 1, 1};
    /// Red runs fastest, then green, then blue.
    std::vector<Entry> entries;
};

/// Reads a `.cube` file. `lut` is left empty when that fails.
bool parseCubeFile(const std::string& path, CubeLut& lut, QString& status);

/// Moves every pixel of an 8-bit BGR picture by `intensity`, from 0 to 1, towards its image under the table.
void applyCubeLut(const CubeLut& lut, float intensity, cv::Mat& bgr);

} // namespace rerovo_vuz::bytedance_cv
