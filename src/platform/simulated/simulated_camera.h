#pragma once

#include "platform/simulated/control_channel.h"
#include "platform/simulated/faulty_media_source.h"
#include "platform/simulated/scene.h"
#include "platform/simulated/simulated_hot_plug.h"

#include <string>
#include <vector>

namespace rerovo_vuz::simulation {

struct CameraMode {
    /// NV12, YUY2, UYVY, RGB24, MJPG or H264. Any other four letters are listed, but cannot be streamed.
    std::string format = "NV12";
    std::uint32_t width = 320;
    std::uint32_t height = 240;
    /// Over `fpsDenominator`.
    std::uint32_t fps = 30;
    std::uint32_t fpsDenominator = 1;
    /// 0 for rows without padding; negative when the bottom row comes first.
    int stride = 0;
};

struct CameraModel {
    std::vector<CameraMode> modes{CameraMode()};
    std::string name = "Simulated Camera";
    /// The pair that is set aside for tests.
    platform::UsbIds usbIds{0x1209, 0x0001};
    /// It has the extension unit that speaks the private protocol.
    bool panTilt = false;

    /// With the ids by which the library knows that it can ask for the roll.
    static CameraModel withPanTilt(std::vector<CameraMode> modes = {CameraMode()})
    {
        return {std::move(modes), "Simulated Pan-Tilt Camera", {0x1D6B, 0x0104}, true};
    }
};

/// A USB camera in software. It sends real packets in real time, through the same capture thread and decoders as a
/// real one, and to one user at a time. Any thread.
class REROVO_VUZ_EXPORT SimulatedCamera : public std::enable_shared_from_this<SimulatedCamera> {
public:
    /// Unplugged. CameraRig::add() is the way to make one.
    SimulatedCamera(CameraModel model, std::shared_ptr<SimulatedHotPlug> hotPlug);

    const CameraModel& model() const { return m_model; }
    const std::string& id() const { return m_id; }
    std::string symbolicLink() const;

    /// 8-bit BGR, scaled to the mode; an empty image brings the test pattern back.
    void show(const cv::Mat& picture);

    /// Where it points, and what it is told.
    CameraMount& mount() { return m_control->mount(); }
    ControlChannel& control() { return *m_control; }

    /// Subscribers hear of these before they return. Whoever has the camera open loses it for good.
    void plug() { setPluggedIn(true); }
    void unplug() { setPluggedIn(false); }
    bool isPluggedIn() const;

    /// Another program is streaming: the camera opens, but refuses every format.
    void setBusy(bool busy);
    /// The camera is listed, but does not open.
    void setDenied(bool denied);
    /// The camera starts, but sends nothing for as long as this is set.
    void setSilent(bool silent);
    /// The read under way, or else the next one, fails.
    void failRead(Status status = status::kIoDevice);
    /// The next packet is these bytes in place of a picture, as from a camera whose encoder went wrong.
    void sendInstead(std::vector<std::uint8_t> packet);
    /// A start blocks, with the device open, for as long as this is set.
    void holdStart(bool held);
    bool isHoldingStart() const { return m_faults->isHolding(CaptureOperation::CreateReader); }
    /// Anything else that can go wrong.
    SourceFaults& faults() { return *m_faults; }

    bool isOpen() const;
    /// How often it was opened, probes included.
    int openCount() const;
    std::int64_t framesSent() const;
    /// The bytes that it sent last.
    std::vector<std::uint8_t> lastPacket() const;

    Status open(std::unique_ptr<platform::MediaSource>& source);

private:
    class Connection;

    struct State {
        bool pluggedIn = false;
        /// Tells a connection from before an unplug from those after it.
        int plugCount = 0;
        bool busy = false;
        bool denied = false;
        bool silent = false;
        Status readError;
        std::shared_ptr<const std::vector<std::uint8_t>> substitute;
        int connections = 0;
        int openCount = 0;
        const Connection* streamingTo = nullptr;
        std::int64_t framesSent = 0;
        std::shared_ptr<platform::MediaBuffer> lastPacket;
    };

    void setPluggedIn(bool pluggedIn);
    State state() const;
    void change(const std::function<void(State&)>& edit);

    const CameraModel m_model;
    const std::string m_id;
    const std::shared_ptr<SimulatedHotPlug> m_hotPlug;
    const std::shared_ptr<SourceFaults> m_faults = std::make_shared<SourceFaults>();
    const std::shared_ptr<ControlChannel> m_control = std::make_shared<ControlChannel>(m_model.panTilt);
    Scene m_scene;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state;
};

} // namespace rerovo_vuz::simulation
