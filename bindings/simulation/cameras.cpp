/*
 * Lets Python create simulated cameras and steer them: what comes in is checked and converted
 * here, then handed to the rig that installCameras puts in place. Adding a camera or setting the
 * camera users before that raises an error, so the install comes first. A test then works on the
 * camera it got back, to plug it in, change its picture or make a chosen operation fail.
 */
#include "device_kinds.h"

#include "base/immortal.h"
#include "platform/simulated/camera_rig.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>

namespace py = pybind11;
using namespace py::literals;

namespace rerovo_vuz::simulation {
namespace {

using ModeTuple = std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>;
using Picture = std::optional<std::filesystem::path>;
/// For whatever calls back into the library, which may need the interpreter on another thread.
using Unlocked = py::call_guard<py::gil_scoped_release>;

constexpr std::string_view kFormats[] = {"NV12", "YUY2", "UYVY", "RGB24", "MJPG", "H264"};
constexpr std::uint32_t kLongestSide = 8192;

Immortal<Guarded<std::shared_ptr<CameraRig>>> installedRig;

// The caller gets its own share of the rig, which keeps it alive through the call even if another
// install replaces it meanwhile. Without a rig, Python sees a RuntimeError.
std::shared_ptr<CameraRig> rig()
{
    if (auto installed = installedRig->get())
        return installed;
    throw std::runtime_error("Cameras are not simulated: call simulation.install() first");
}

CameraMode modeOf(const ModeTuple& tuple)
{
    const auto& [format, width, height, fps] = tuple;
    // The match is exact, so "nv12" is refused. Python sees each of these refusals as a
    // ValueError.
    if (std::ranges::count(kFormats, format) == 0)
        throw std::invalid_argument("Unknown camera format " + format);
    // The smallest of the three numbers shows whether one of them is zero; the upper bound is for
    // the sides alone. 8192 by 8192 at 1 passes, 8193 by 720 does not.
    if (std::min({width, height, fps}) == 0 || std::max(width, height) > kLongestSide)
        throw std::invalid_argument("A camera mode needs sides of 1 to 8192 pixels and a rate above 0");
    return {format, width, height, fps};
}

cv::Mat load(const Picture& picture)
{
    if (!picture)
        return {};
    // The path is passed on as UTF-8, whatever encoding the platform uses for paths. Its
    // characters are char8_t, so they are copied one by one into plain text.
    const std::u8string path = picture->u8string();
    return loadPicture({path.begin(), path.end()});
}

std::shared_ptr<SimulatedCamera> addCamera(const std::vector<ModeTuple>& modes, const Picture& picture, bool panTilt,
                                           std::string name)
{
    CameraModel model = panTilt ? CameraModel::withPanTilt({}) : CameraModel{.modes = {}};
    model.name = std::move(name);
    // Modes are appended, so whatever withPanTilt brings would stay in front of them, while the
    // plain model starts with none. A bad mode throws here, before the rig is asked for anything.
    std::ranges::transform(modes, std::back_inserter(model.modes), modeOf);
    return rig()->add(std::move(model), load(picture));
}

void setCameraUsers(const std::vector<std::pair<std::uint32_t, std::string>>& users)
{
    std::vector<platform::ProcessSnapshotEntry> processes;
    for (const auto& [pid, name] : users)
        processes.push_back({.pid = pid, .exeName = name, .imagePath = name});
    rig()->setCameraUsers(std::move(processes));
}

void bindOperations(py::module_& module)
{
    py::enum_<CaptureOperation>(module, "CameraOperation")
        .value("READ_NAME", CaptureOperation::ReadName)
        .value("READ_LINK", CaptureOperation::ReadLink)
        .value("ACTIVATE", CaptureOperation::Activate)
        .value("CREATE_READER", CaptureOperation::CreateReader)
        .value("READ_NATIVE_TYPE", CaptureOperation::ReadNativeType)
        .value("PIN_TYPE", CaptureOperation::PinType)
        .value("SET_NATIVE_TYPE", CaptureOperation::SetNativeType)
        .value("SET_NV12_OUTPUT", CaptureOperation::SetNv12Output)
        .value("READ_CURRENT_TYPE", CaptureOperation::ReadCurrentType)
        .value("REQUEST_SAMPLE", CaptureOperation::RequestSample)
        .value("DELIVER_SAMPLE", CaptureOperation::DeliverSample);
}

void bindCamera(py::module_& module)
{
    using Camera = SimulatedCamera;
    const auto fail = [](Camera& camera, CaptureOperation operation, std::uint32_t code, int after,
                         std::optional<int> times) {
        // Leaving out `times` makes the fault last for good. The status comes in as an unsigned
        // 32-bit number, so codes from 0x80000000 up can be written as they are, and a negative
        // one is refused by pybind11.
        camera.faults().fail(operation, {Status(code), after, times.value_or(CaptureFault::kForever)});
    };

    // With a shared_ptr as the holder, a Python reference keeps the camera alive, also after a new
    // rig is installed.
    py::class_<Camera, std::shared_ptr<Camera>>(module, "Camera")
        .def_property_readonly("id", &Camera::id)
        .def_property_readonly("is_open", &Camera::isOpen)
        .def_property_readonly("open_count", &Camera::openCount)
        .def_property_readonly("frames_sent", &Camera::framesSent)
        .def_property_readonly("is_holding_start", &Camera::isHoldingStart)
        .def(
            "show", [](Camera& camera, const Picture& picture) { camera.show(load(picture)); }, "picture"_a, Unlocked())
        .def("plug", &Camera::plug, Unlocked())
        .def("unplug", &Camera::unplug, Unlocked())
        .def(
            "set_roll", [](Camera& camera, int degrees) { camera.mount().setRoll(degrees); }, "degrees"_a)
        .def_property_readonly(
            "view_offset",
            [](Camera& camera) { return std::pair(camera.mount().offset().x, camera.mount().offset().y); })
        .def("set_busy", &Camera::setBusy, "busy"_a)
        .def("set_denied", &Camera::setDenied, "denied"_a)
        .def("set_silent", &Camera::setSilent, "silent"_a)
        .def("hold_start", &Camera::holdStart, "held"_a)
        .def("fail_read", [](Camera& camera) { camera.failRead(); })
        .def("fail", fail, "operation"_a, "status"_a, "after"_a = 0, "times"_a = py::none())
        .def("clear_faults", [](Camera& camera) { camera.faults().clear(); });
}

} // namespace

void bindCameras(py::module_& module)
{
    // The enum is registered first, so that the signature shown for Camera.fail can name its
    // Python type.
    bindOperations(module);
    bindCamera(module);
    // Arguments become C++ values before Unlocked lets go of the interpreter lock, and the result
    // is converted after it is taken back. In between, addCamera must not touch a Python object.
    module.def("add_camera", addCamera, "modes"_a = std::vector<ModeTuple>{{"NV12", 1280, 720, 30}},
               "picture"_a = py::none(), "pan_tilt"_a = false, "name"_a = CameraModel().name, Unlocked());
    module.def("set_camera_users", setCameraUsers, "users"_a);
}

void installCameras()
{
    installedRig->set(CameraRig::install());
}

} // namespace rerovo_vuz::simulation
