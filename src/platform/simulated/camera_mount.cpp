/*
 * Keeps a pose and renders a scene as seen from it, remembering the last result so that an
 * unchanged pose and scene cost no second warp.
 */
#include "platform/simulated/camera_mount.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace rerovo_vuz::simulation {

void CameraMount::setRoll(int degrees)
{
    m_state.with([&](State& state) { state.pose.roll = degrees; });
}

void CameraMount::move(cv::Point step)
{
    m_state.with([&](State& state) { state.pose.offset += step; });
}

cv::Mat CameraMount::view(const cv::Mat& scene)
{
    return m_state.with([&](State& state) {
        cv::Point& offset = state.pose.offset;
        // Stored back, so excess steps are forgotten: in a scene 640 wide, an x of 500 becomes
        // 320.
        offset = {std::clamp(offset.x, -scene.cols / 2, scene.cols / 2),
                  std::clamp(offset.y, -scene.rows / 2, scene.rows / 2)};
        if (state.pose == Pose{})
            return scene;
        if (state.pose == state.lastPose && scene.data == state.lastScene.data)
            return state.lastView;

        const cv::Point2f centre(static_cast<float>(scene.cols - 1) / 2, static_cast<float>(scene.rows - 1) / 2);
        // OpenCV turns counter-clockwise for positive angles, hence the minus.
        cv::Matx23d transform = cv::getRotationMatrix2D_(centre, -state.pose.roll, 1);
        // Moving the view right shifts the picture left.
        transform(0, 2) -= offset.x;
        transform(1, 2) -= offset.y;
        cv::Mat view;
        cv::warpAffine(scene, view, transform, scene.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

        // Holding the scene keeps its memory from being reused, so an equal data pointer means the
        // same buffer.
        state.lastScene = scene;
        state.lastPose = state.pose;
        return state.lastView = view;
    });
}

} // namespace rerovo_vuz::simulation
