#pragma once

#include "camera/camera.h"
#include "frames/conversion.h"
#include "support/log_capture.h"
#include "support/printers.h"
#include "support/signal_log.h"
#include "support/simulated_cameras.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::test {

/// Counts a camera's frames and keeps the newest. Its callback may outlive it.
class FrameLog {
public:
    RawFrameCallback callback() const
    {
        return [state = m_state](const unsigned char* nv12, std::uint64_t width, std::uint64_t height) {
            const cv::Mat frame = nv12View(nv12, static_cast<int>(width), static_cast<int>(height)).clone();
            state->with([&](State& frames) { frames = {frames.count + 1, frame}; });
        };
    }

    int count() const { return m_state->get().count; }
    cv::Mat newest() const { return m_state->get().newest; }
    [[nodiscard]] bool waitForMore(int more = 1) const
    {
        return eventually([this, wanted = count() + more] { return count() >= wanted; });
    }

private:
    struct State {
        int count = 0;
        cv::Mat newest;
    };

    std::shared_ptr<Guarded<State>> m_state = std::make_shared<Guarded<State>>();
};

/// One simulated device and the Camera that stands for it.
class CaptureTest : public testing::Test {
protected:
    void plugIn(std::vector<simulation::CameraMode> modes = {{"NV12", 64, 48, 120}}, const cv::Mat& picture = {})
    {
        m_camera.reset();
        m_device = m_cameras.add(std::move(modes), picture);
        m_camera = enumerateVideoDevices().back();
        m_frames = {};
        m_log.clear();
    }

    bool start() { return m_camera->start(m_frames.callback()); }

    SimulatedCameras m_cameras;
    LogCapture m_log;
    FrameLog m_frames;
    std::shared_ptr<simulation::SimulatedCamera> m_device;
    std::shared_ptr<Camera> m_camera;
};

} // namespace rerovo_vuz::test
