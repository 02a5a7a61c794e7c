#pragma once

#include "base/export.h"
#include "base/guarded.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>

namespace rerovo_vuz::simulation {

/// As 8-bit BGR. Throws std::invalid_argument when the file is not an image.
REROVO_VUZ_EXPORT cv::Mat loadPicture(const std::string& path);

/// What a simulated camera is pointed at. Any thread.
///
/// Without a picture it is a test pattern: eight bars (white, yellow, cyan, green, magenta, red, blue, black) over a
/// grey bottom quarter, through which a white block travels.
class Scene {
public:
    /// 8-bit BGR of any size; an empty image brings the test pattern back.
    void show(const cv::Mat& picture);

    /// Not to be written to. The same pixels come back for as long as nothing moves.
    cv::Mat render(cv::Size size, std::int64_t frameNumber);

private:
    struct Still {
        cv::Mat picture;
        cv::Mat scaled;
    };

    Guarded<Still> m_still;
};

} // namespace rerovo_vuz::simulation
