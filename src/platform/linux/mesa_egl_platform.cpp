#include "base/immortal.h"
#include "platform/egl_platform.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace rerovo_vuz::platform {

Port<const EglPlatform>& eglPlatform()
{
    static Immortal<Port<const EglPlatform>> port(std::make_shared<const EglPlatform>(EglPlatform{
        .bundledLibraries = {"libEGL.so", "libGLESv2.so"},
        .systemLibraries = EglLibraryNames{"libEGL.so.1", "libGLESv2.so.2"},
        // Needs no window system, and takes the GPU when there is one.
        .displayPlatform = EGL_PLATFORM_SURFACELESS_MESA,
    }));
    return *port;
}

} // namespace rerovo_vuz::platform
