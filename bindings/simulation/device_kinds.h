#pragma once

#include <pybind11/pybind11.h>

// Each kind of simulated device has a file of its own, with these two functions.

namespace rerovo_vuz::simulation {

void bindCameras(pybind11::module_& module);
void installCameras();

void bindMicrophones(pybind11::module_& module);
void installMicrophones();

} // namespace rerovo_vuz::simulation
