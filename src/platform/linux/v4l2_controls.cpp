#include "base/immortal.h"
#include "platform/camera_controls.h"
#include "platform/linux/posix.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rerovo_vuz::platform {
namespace {

struct V4l2Control {
    ControlProperty property;
    std::uint32_t id = 0;
    /// V4L2 has a control of its own for "automatic".
    std::uint32_t automaticId = 0;
};

constexpr V4l2Control kControls[] = {
    {control::kBrightness, V4L2_CID_BRIGHTNESS},
    {control::kContrast, V4L2_CID_CONTRAST},
    {control::kHue, V4L2_CID_HUE, V4L2_CID_HUE_AUTO},
    {control::kSaturation, V4L2_CID_SATURATION},
    {control::kSharpness, V4L2_CID_SHARPNESS},
    {control::kWhiteBalance, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE},
    {control::kPowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY},
    {control::kPan, V4L2_CID_PAN_ABSOLUTE},
    {control::kTilt, V4L2_CID_TILT_ABSOLUTE},
    {control::kZoom, V4L2_CID_ZOOM_ABSOLUTE},
    {control::kFocus, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO},
};

class V4l2Interface final : public ControlInterface {
public:
    V4l2Interface(int node, ControlGroup group)
        : m_node(node)
        , m_group(group)
    {
    }

    Status range(int propertyId, ControlRange& range) override
    {
        const V4l2Control wanted = lookUp(propertyId);
        v4l2_queryctrl query{.id = wanted.id};
        if (const Status status = call(VIDIOC_QUERYCTRL, query); status.failed())
            return status;
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) != 0)
            return status::kElementNotFound;

        v4l2_queryctrl automatic{.id = wanted.automaticId};
        const int capsFlags = control::kManual | (call(VIDIOC_QUERYCTRL, automatic).failed() ? 0 : control::kAutomatic);
        range = {query.minimum, query.maximum, query.step, query.default_value, capsFlags};
        return status::kOk;
    }

    Status get(int propertyId, ControlValue& value) override
    {
        const V4l2Control wanted = lookUp(propertyId);
        v4l2_control current{.id = wanted.id};
        if (const Status status = call(VIDIOC_G_CTRL, current); status.failed())
            return status;

        v4l2_control automatic{.id = wanted.automaticId};
        const bool isAutomatic = call(VIDIOC_G_CTRL, automatic).succeeded() && automatic.value != 0;
        value = {current.value, isAutomatic ? control::kAutomatic : control::kManual};
        return status::kOk;
    }

private:
    /// With id 0, which no device has, for a property that V4L2 does not know.
    V4l2Control lookUp(int propertyId) const
    {
        const auto found = std::ranges::find(kControls, ControlProperty{m_group, propertyId}, &V4l2Control::property);
        return found != std::end(kControls) ? *found : V4l2Control{};
    }

    template <class Argument>
    Status call(unsigned long request, Argument& argument) const
    {
        if (ioctl(m_node, request, &argument) == 0)
            return status::kOk;
        return errno == EINVAL || errno == ENOTTY ? status::kElementNotFound : statusFromErrno(errno);
    }

    const int m_node;
    const ControlGroup m_group;
};

class V4l2Filter final : public ControlFilter {
public:
    explicit V4l2Filter(FileDescriptor node)
        : m_node(std::move(node))
    {
    }

    Status queryInterface(ControlGroup group, std::unique_ptr<ControlInterface>& controls) override
    {
        controls = std::make_unique<V4l2Interface>(m_node.get(), group);
        return status::kOk;
    }

private:
    FileDescriptor m_node;
};

class V4l2ControlDevice final : public ControlDevice {
public:
    explicit V4l2ControlDevice(std::string path)
        : m_path(std::move(path))
    {
    }

    Status bind(std::unique_ptr<ControlFilter>& filter) override
    {
        FileDescriptor node(open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!node)
            return statusFromErrno(errno);
        filter = std::make_unique<V4l2Filter>(std::move(node));
        return status::kOk;
    }

private:
    const std::string m_path;
};

class V4l2Controls final : public CameraControls {
public:
    Status findDevice(const std::string& cameraId, std::unique_ptr<ControlDevice>& device) override
    {
        if (access(cameraId.c_str(), F_OK) != 0)
            return status::kDeviceNotConnected;
        device = std::make_unique<V4l2ControlDevice>(cameraId);
        return status::kOk;
    }
};

} // namespace

Port<CameraControls>& cameraControls()
{
    static Immortal<Port<CameraControls>> port(std::make_shared<V4l2Controls>());
    return *port;
}

} // namespace rerovo_vuz::platform
