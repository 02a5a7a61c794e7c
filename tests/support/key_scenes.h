#pragma once

#include "support/nv12_pictures.h"

#include <opencv2/imgproc.hpp>

// Pictures for the green screen, in BGR, whose keyed form is known without keying them.

namespace rerovo_vuz::test {

inline cv::Scalar rgb(double red, double green, double blue)
{
    return {blue, green, red};
}

inline const cv::Scalar kGreenBackdrop = rgb(0, 177, 64);
inline const cv::Scalar kBlueBackdrop = rgb(0, 60, 200);
inline const cv::Scalar kSubjectColour = rgb(200, 60, 60);
inline const cv::Size kSceneSize(160, 120);

inline cv::Mat flat(const cv::Scalar& colour, cv::Size size = kSceneSize)
{
    return {size, CV_8UC3, colour};
}

/// The subject, in the middle of `behind`.
inline cv::Mat sceneBefore(const cv::Mat& behind)
{
    cv::Mat picture = behind.clone();
    picture(cv::Rect(picture.cols / 2 - 20, picture.rows / 2 - 20, 40, 40)) = kSubjectColour;
    return picture;
}

inline cv::Mat scene(const cv::Scalar& backdrop = kGreenBackdrop, cv::Size size = kSceneSize)
{
    return sceneBefore(flat(backdrop, size));
}

inline cv::Mat quadrants(cv::Size size = kSceneSize)
{
    const cv::Mat corners = (cv::Mat3b(2, 2) << cv::Vec3b(40, 200, 220), cv::Vec3b(200, 90, 40),
                             cv::Vec3b(150, 50, 160), cv::Vec3b(210, 210, 210));
    cv::Mat picture;
    cv::resize(corners, picture, size, 0, 0, cv::INTER_NEAREST);
    return picture;
}

inline cv::Mat checkerboard(cv::Size size = kSceneSize)
{
    cv::Mat3b picture(size);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x)
            picture(y, x) = cv::Vec3b::all((x / 16 + y / 16) % 2 == 0 ? 128 : 192);
    }
    return picture;
}

/// The largest difference between an NV12 picture and a BGR one, away from the subject's edge, where the keyers differ.
inline double differenceOffTheEdge(const cv::Mat& nv12, const cv::Mat& expectedBgr)
{
    const cv::Mat expected = bgrToNv12(expectedBgr);
    if (nv12.size() != expected.size())
        return 1000;
    const auto [width, height] = std::pair(expectedBgr.cols, expectedBgr.rows);
    cv::Mat1b luma(height, width, 255);
    luma(cv::Rect(width / 2 - 28, height / 2 - 28, 56, 56)) = 0;
    luma(cv::Rect(width / 2 - 12, height / 2 - 12, 24, 24)) = 255;
    cv::Mat mask;
    cv::resize(luma, mask, {width, height / 2}, 0, 0, cv::INTER_NEAREST);
    cv::vconcat(luma, mask, mask);
    return cv::norm(nv12, expected, cv::NORM_INF, mask);
}

} // namespace rerovo_vuz::test
