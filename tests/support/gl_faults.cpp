/*
 * Stages GL and EGL trouble by swapping single entries of the function tables through `interpose`,
 * whose returned handle undoes the swap; `removeEgl` replaces the platform's library names instead
 * and gives no handle.
 */
#include "support/gl_faults.h"

#include "platform/egl_platform.h"

namespace rerovo_vuz::test {

Fault onlyGles2()
{
    return interpose(egl.CreateContext, [](auto real, auto display, auto config, auto share, const EGLint* wanted) {
        const EGLint majorVersion = wanted[1];
        return majorVersion > 2 ? EGL_NO_CONTEXT : real(display, config, share, wanted);
    });
}

Fault failLink(int nth)
{
    // With 2, the first call counts down to 1 and links, the second reaches 0 and does not, and
    // later ones go below 0 and link again.
    return interpose(gl.LinkProgram, [nth](auto real, GLuint program) mutable {
        if (--nth != 0)
            real(program);
    });
}

Fault holdFences()
{
    return interpose(gl.ClientWaitSync, [](auto...) { return GL_TIMEOUT_EXPIRED; });
}

Fault promptGpu()
{
    return interpose(gl.ClientWaitSync, [](auto real, auto... arguments) { return gl.Finish(), real(arguments...); });
}

void removeEgl()
{
    platform::eglPlatform().replace(std::make_shared<const platform::EglPlatform>(
        platform::EglPlatform{.bundledLibraries = {"absent_egl", "absent_gles"}}));
}

} // namespace rerovo_vuz::test
