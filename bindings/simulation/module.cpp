/*
 * Builds the Python module that puts software devices in place of real ones. Loading it only
 * registers types and functions; nothing is simulated until install is called.
 */
#include "device_kinds.h"

namespace py = pybind11;
using namespace rerovo_vuz::simulation;

PYBIND11_MODULE(simulation, module)
{
    module.doc() = "Devices in software, for tests and for machines without the real ones.";

    bindCameras(module);
    bindMicrophones(module);

    module.def(
        "install",
        [](bool cameras, bool microphones) {
            if (cameras)
                installCameras();
            if (microphones)
                installMicrophones();
        },
        py::arg("cameras") = true, py::arg("microphones") = true,
        "From now on these kinds of device are simulated, and none is plugged in. Call it before making streams.");

    // The module is held as a borrowed handle, since a counted reference inside its own function
    // would form a cycle. `__file__` is read at each call, because it may not be set yet while the
    // module initialises.
    const auto inPackage = [self = py::handle(module)](const char* name) {
        return [self, name] {
            const py::module_ path = py::module_::import("os.path");
            return path.attr("join")(path.attr("dirname")(self.attr("__file__")), name);
        };
    };
    module.def("effect_sdk_root", inPackage("standin_effect_sdk"),
               "The folder of the stand-in effect library: a value for TESSIK_BYTED_CV_ROOT.");
    module.def("face_model", inPackage("fdft_frontal_face.xml"), "A model for setFaceDetect and setFaceTracking.");
}
