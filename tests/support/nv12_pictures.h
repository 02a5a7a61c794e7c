#pragma once

#include "effects/effect_frames.h"
#include "frames/conversion.h"
#include "support/printers.h"

#include <gmock/gmock.h>
#include <opencv2/core.hpp>

// NV12 pictures as one-channel images, and answers worked out without the code under test.

namespace rerovo_vuz::test {

inline cv::Mat noise(int width = 64, int height = 48)
{
    cv::Mat nv12(height * 3 / 2, width, CV_8UC1);
    cv::randu(nv12, 0, 256);
    return nv12;
}

/// Colours that change gently and differ in every corner. They survive a trip through RGB.
inline cv::Mat gradient(int width = 64, int height = 48)
{
    cv::Mat3b bgr(height, width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            bgr(y, x) = cv::Vec3i(60 + 60 * y / height, 70 + 90 * x / width, 170 - 40 * x / width - 50 * y / height);
    }
    return bgrToNv12(bgr);
}

inline cv::Mat lumaOf(const cv::Mat& nv12)
{
    return nv12.rowRange(0, nv12.rows * 2 / 3);
}

inline cv::Mat oriented(const cv::Mat& nv12, const OrientationTransform& transform)
{
    const auto turn = [&](cv::Mat plane) {
        if (transform.flipHorizontal)
            cv::flip(plane, plane, 1);
        if (transform.flipVertical)
            cv::flip(plane, plane, 0);
        for (int degrees = 0; degrees < transform.rotation; degrees += 90)
            cv::rotate(plane.clone(), plane, cv::ROTATE_90_COUNTERCLOCKWISE);
        return plane.reshape(1);
    };
    cv::Mat result;
    cv::vconcat(turn(lumaOf(nv12).clone()), turn(nv12.rowRange(nv12.rows * 2 / 3, nv12.rows).clone().reshape(2)),
                result);
    return result;
}

inline std::vector<OrientationTransform> allOrientations()
{
    std::vector<OrientationTransform> all;
    for (int each = 0; each < 16; ++each)
        all.push_back({(each & 1) != 0, (each & 2) != 0, each / 4 * 90});
    return all;
}

inline cv::Mat imageOf(const QByteArray& nv12, int width, int height)
{
    const bool whole = width > 0 && nv12.size() == nv12ByteCount(width, height);
    return whole ? nv12View(nv12.constData(), width, height).clone() : cv::Mat();
}

inline cv::Mat imageOf(const bytedance_cv::StageFrame& frame)
{
    return frame.isValidNv12() ? imageOf(frame.frame, frame.width, frame.height) : cv::Mat();
}

/// The largest difference of any byte; more than any when the sizes differ.
inline double difference(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && !a.empty() ? cv::norm(a, b, cv::NORM_INF) : 1000;
}

/// What a trip through RGB on the GPU may cost.
inline constexpr double kColourTolerance = 3;

inline bytedance_cv::AnalysisInput inputOf(const cv::Mat& nv12)
{
    bytedance_cv::AnalysisInput input;
    input.setNv12Frame(nv12);
    input.structuralRevision = 1;
    input.frameCounter = 1;
    return input;
}

} // namespace rerovo_vuz::test
