#pragma once

#include "effects/lut/cube_lut_kernels.h"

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

/// A table made ready for pictures on the CPU. Each pixel would mix eight corners of its cell, first four pairs along
/// red; those mixes depend only on the red value and the cell, so they are made once here, for every red value, and a
/// pixel mixes only along green and blue. That takes 4 MB for 33 points a side, and 16 MB for the largest table.
class CpuCubeLut {
public:
    explicit CpuCubeLut(const CubeLut& lut);

    /// Moves every pixel of an 8-bit BGR picture by `intensity`, from 0 to 1, towards its image under the table. Any
    /// thread, and on all of OpenCV's threads.
    void apply(float intensity, cv::Mat& bgr) const;
    /// What either copy of the row kernel needs, to filter rows at `intensity`.
    CubeLutPass pass(float intensity) const
    {
        return {m_redMixed.front().data(), m_size, m_greenAndBlue.data(), intensity};
    }

private:
    int m_size = 0;
    /// Positions on the green and blue axes, with offsets into m_redMixed.
    std::array<Axis, 2> m_greenAndBlue;
    /// For each red value, green grid point and blue grid point, blue fastest.
    std::vector<CubeLut::Entry> m_redMixed;
};

} // namespace rerovo_vuz::bytedance_cv
