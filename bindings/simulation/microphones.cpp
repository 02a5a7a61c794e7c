/*
 * Lets Python add simulated microphones that carry a tone, and plug or unplug them. The settings
 * are checked here and go as one model to the rig that installMicrophones sets, so adding a
 * microphone before the install raises an error.
 */
#include "device_kinds.h"

#include "base/immortal.h"
#include "platform/simulated/microphone_rig.h"

#include <pybind11/stl.h>

#include <cmath>

namespace py = pybind11;
using namespace py::literals;

namespace rerovo_vuz::simulation {
namespace {

Immortal<Guarded<std::shared_ptr<MicrophoneRig>>> installedRig;

std::shared_ptr<SimulatedMicrophone> addMicrophone(std::uint32_t rate, std::uint32_t channels, double toneHz,
                                                   double amplitude, std::string name,
                                                   const std::optional<std::string>& cameraId)
{
    const auto rig = installedRig->get();
    if (!rig)
        throw std::runtime_error("Microphones are not simulated: call simulation.install() first");
    // Both ends of each range are allowed: 8000 Hz with 64 channels passes, 7999 Hz or 65 channels
    // raises ValueError.
    if (rate < 8000 || rate > 384'000 || channels < 1 || channels > 64)
        throw std::invalid_argument("A microphone needs a rate of 8000 to 384000 Hz and 1 to 64 channels");
    // Only infinities and NaN are refused; a zero or negative value goes on to the rig.
    if (!std::isfinite(toneHz) || !std::isfinite(amplitude))
        throw std::invalid_argument("A tone needs a finite pitch and amplitude");
    return rig->add(
        {platform::PcmFormat::floating(rate, channels), toneHz, amplitude, std::move(name), cameraId.value_or("")});
}

} // namespace

void bindMicrophones(py::module_& module)
{
    using Microphone = SimulatedMicrophone;
    py::class_<Microphone, std::shared_ptr<Microphone>>(module, "Microphone")
        .def_property_readonly("id", &Microphone::id)
        .def_property_readonly("is_capturing", &Microphone::isCapturing)
        .def("plug", &Microphone::plug)
        .def("unplug", &Microphone::unplug);

    // The defaults come from a default-built model, read once when the module loads, so they are
    // written down in one place only.
    const MicrophoneModel usual;
    module.def("add_microphone", addMicrophone, "rate"_a = usual.format.sampleRate,
               "channels"_a = usual.format.channels, "tone_hz"_a = usual.toneHz, "amplitude"_a = usual.amplitude,
               "name"_a = usual.name, "camera_id"_a = py::none());
}

void installMicrophones()
{
    installedRig->set(MicrophoneRig::install());
}

} // namespace rerovo_vuz::simulation
