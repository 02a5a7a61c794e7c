#pragma once

#include "effects/gl/angle_loader.h"
#include "effects/gl/gl_functions.h"

#include <functional>
#include <memory>
#include <vector>

namespace rerovo_vuz::test {

/// Ends a fault when the last copy goes.
using Fault = std::shared_ptr<void>;

/// Puts `handler(real, arguments...)` in the place of an entry of the tables `gl` and `egl`. Make and end it only
/// while no other thread draws.
///
///     const Fault fault = interpose(gl.FenceSync, [](auto, auto...) { return nullptr; });
template <class Handler, class Result, class... Arguments>
[[nodiscard]] Fault interpose(Result (*&entry)(Arguments...), Handler handler)
{
    // Every lambda has a type of its own, and so gets its own copy of this.
    static std::function<Result(Arguments...)> replacement;
    ensureAngleLoaded();
    const auto real = entry;
    replacement = [real, handler](Arguments... arguments) mutable { return handler(real, arguments...); };
    entry = [](Arguments... arguments) { return replacement(arguments...); };
    return {nullptr, [&entry, real](void*) { entry = real; }};
}

/// Counts what crosses to and from the GPU, and the objects and storage that are made there. Fences do not count: GL
/// cannot reuse one.
class GlTraffic {
public:
    GlTraffic()
    {
        count(gl.TexSubImage2D, uploads, [] {});
        count(gl.ReadPixels, readbacks, [] {});
        count(gl.TexImage2D, allocations, [] {});
        count(gl.BufferData, allocations, [] {});
        count(gl.GenTextures, allocations, [] {});
        count(gl.GenBuffers, allocations, [] {});
        count(gl.GenFramebuffers, allocations, [] {});
        count(gl.CreateProgram, allocations, [] {});
    }

    void restart() { uploads = readbacks = allocations = 0; }

    /// Of planes: two for an NV12 frame.
    int uploads = 0;
    int readbacks = 0;
    int allocations = 0;

private:
    /// The last argument only gives each call a type of its own.
    template <class Entry, class Unique>
    void count(Entry& entry, int& counter, Unique)
    {
        m_spies.push_back(interpose(entry, [&counter](auto real, auto... arguments) {
            ++counter;
            return real(arguments...);
        }));
    }

    std::vector<Fault> m_spies;
};

/// Makes the driver flag an error.
inline void raiseGlError()
{
    gl.Disable(0);
}

/// The driver refuses ES 3.
[[nodiscard]] Fault onlyGles2();

/// The `nth` program from now on, counted from 1, does not link.
[[nodiscard]] Fault failLink(int nth);

/// No fence is ever signalled.
[[nodiscard]] Fault holdFences();

/// Whatever was submitted has finished by the time that it is asked about.
[[nodiscard]] Fault promptGpu();

/// Neither library can be found. Must come before the process's first use of GL, and lasts for good.
void removeEgl();

} // namespace rerovo_vuz::test
