#pragma once

#include "base/export.h"
#include "base/guarded.h"

#include <opencv2/core/mat.hpp>

namespace rerovo_vuz::simulation {

/// Where a simulated camera points. Any thread.
class REROVO_VUZ_EXPORT CameraMount {
public:
    /// The picture is turned so many degrees clockwise.
    void setRoll(int degrees);
    int roll() const { return m_state.get().pose.roll; }

    /// Moves the view right and down, in pixels, at most half a frame from where it began.
    void move(cv::Point step);
    cv::Point offset() const { return m_state.get().pose.offset; }

    /// What the camera sees of `scene`. The same pixels come back for as long as nothing moves.
    cv::Mat view(const cv::Mat& scene);

private:
    struct Pose {
        int roll = 0;
        cv::Point offset;

        bool operator==(const Pose&) const = default;
    };

    struct State {
        Pose pose;
        cv::Mat lastScene;
        Pose lastPose;
        cv::Mat lastView;
    };

    Guarded<State> m_state;
};

} // namespace rerovo_vuz::simulation
