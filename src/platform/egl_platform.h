#pragma once

#include "platform/port.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rerovo_vuz::platform {

struct EglLibraryNames {
    std::string egl;
    std::string gles;
};

/// What differs between platforms in getting an off-screen OpenGL ES context from EGL.
struct EglPlatform {
    /// The file names of the pair that an application ships next to this library.
    EglLibraryNames bundledLibraries;
    /// The system's own pair, where there is one to fall back on.
    std::optional<EglLibraryNames> systemLibraries;
    /// The arguments of eglGetPlatformDisplay. The attributes lack their terminator.
    unsigned displayPlatform = 0;
    std::vector<std::intptr_t> displayAttributes;
    /// The minor version to ask for together with major version 2.
    int es2MinorVersion = 0;
};

Port<const EglPlatform>& eglPlatform();

} // namespace rerovo_vuz::platform
