/*
 * Supplies the EGL settings for Windows: the ANGLE libraries to load, and display attributes that
 * ask for Direct3D 11 on a hardware device. The port is created on the first call and shared by
 * later ones.
 */
#include "base/immortal.h"
#include "platform/egl_platform.h"

namespace rerovo_vuz::platform {
namespace {

// The numbers of the extensions EGL_ANGLE_platform_angle and EGL_ANGLE_platform_angle_d3d.
constexpr unsigned kAnglePlatform = 0x3202;
// The display attributes pair a name with its value: kRenderer with kDirect3D11, kDeviceType with
// kHardwareDevice.
constexpr std::intptr_t kRenderer = 0x3203;
constexpr std::intptr_t kDirect3D11 = 0x3208;
constexpr std::intptr_t kDeviceType = 0x3209;
constexpr std::intptr_t kHardwareDevice = 0x320A;

} // namespace

Port<const EglPlatform>& eglPlatform()
{
    static Immortal<Port<const EglPlatform>> port(std::make_shared<const EglPlatform>(EglPlatform{
        .bundledLibraries = {"libEGL.dll", "libGLESv2.dll"},
        .displayPlatform = kAnglePlatform,
        .displayAttributes = {kRenderer, kDirect3D11, kDeviceType, kHardwareDevice},
        .es2MinorVersion = 1,
    }));
    return *port;
}

} // namespace rerovo_vuz::platform
