/*
 * Creates off-screen EGL contexts, either as the root of a new share group or sharing with an
 * existing root. Both ways make a surface and a context and then bind and unbind them once as a
 * trial, so a context that cannot become current is rejected during initialisation. The share
 * group number is assigned last and doubles as the sign that the object is initialised. Binding
 * copies that number to a thread-local variable, from which other code can tell which objects the
 * calling thread may use.
 */
#include "effects/gl/gl_context.h"

#include "base/text.h"
#include "effects/gl/driver_exit.h"
#include "platform/egl_platform.h"

#include <atomic>
#include <cstdio>
#include <string_view>

namespace rerovo_vuz::BEF {
namespace {

// EGL_ANGLE_program_cache_control, which Khronos's headers lack.
constexpr EGLenum kProgramCacheResize = 0x3457;
constexpr EGLint kProgramBinaryCacheEnabled = 0x3459;
constexpr EGLint kProgramCacheBytes = 10 * 1024 * 1024;

// Written by bind() and unbind(), so it is right only as long as contexts are switched through
// this class.
thread_local std::uint64_t shareGroupOfThread = 0;

void say(const std::string& message)
{
    std::puts(message.c_str());
}

// Returns false so that a failure can be reported and returned in one expression.
bool refuse(const std::string& message)
{
    say(message);
    return false;
}

void explainSurfaceError(EGLint error)
{
    switch (error) {
    case EGL_BAD_ALLOC:
        return say("Not enough resources available");
    case EGL_BAD_CONFIG:
        return say("provided EGLConfig is invalid");
    case EGL_BAD_MATCH:
        return say("Check window and EGLConfig attributes");
    case EGL_BAD_PARAMETER:
        return say("provided EGL_WIDTH and EGL_HEIGHT is invalid");
    default:
        return;
    }
}

/// The extension string decides: a driver may hand out an entry point for any name at all.
bool enableProgramCache(EGLDisplay display)
{
    const char* extensions = egl.QueryString(display, EGL_EXTENSIONS);
    if (!extensions || std::string_view(extensions).find("EGL_ANGLE_program_cache_control") == std::string_view::npos)
        return false;
    // The entry point can be missing although the extension is listed. The cache then keeps its
    // size, and the context is still created with the cache attribute.
    if (egl.ProgramCacheResizeANGLE)
        egl.ProgramCacheResizeANGLE(display, kProgramCacheBytes, kProgramCacheResize);
    return true;
}

} // namespace

bool BEFEffectGLContext::initGLContext()
{
    if (isInitialised())
        return refuse("u already have glContext, u need releaseGLContext before initGLContext");
    if (!openDisplay())
        return refuse("Explicit ANGLE D3D11 initialization failed");

    // Each attempt stores its version, so the member ends up naming the one that worked. A failed
    // first attempt cleans up after itself before the second begins.
    const bool created = createForVersion(3) || createForVersion(2);
    // Done even if no context came about, as the attempts alone may have made the driver register
    // handlers.
    overtakeDriverExitHandlers();
    if (created)
        say(formatText("Create ES%d Context Success", m_glesMajorVersion));
    // The conditions run in order and stop at the first failure. During this trial the share group
    // is still 0, so the thread is not yet marked as having one.
    const char* failure = !created  ? "Create ESX Context Failed"
                        : !bind()   ? "MakeCurrent failed"
                        : !unbind() ? "MakeCurrent EGL_NO_CONTEXT failed"
                                    : nullptr;
    if (failure) {
        destroy();
        return refuse(failure);
    }

    static std::atomic<std::uint64_t> shareGroups = 0;
    // Counting starts at 1 because 0 means none. The counter is atomic since contexts may be
    // initialised on several threads at once.
    m_shareGroup = ++shareGroups;
    say("initialize success!");
    return true;
}

bool BEFEffectGLContext::initSharedGLContext(const BEFEffectGLContext& root)
{
    if (isInitialised() || !root.isInitialised())
        return refuse("shared EGL context root is invalid");

    // EGL refuses to share between incompatible contexts, so display, config and version are taken
    // from the root instead of being chosen anew.
    m_display = root.m_display;
    m_config = root.m_config;
    m_glesMajorVersion = root.m_glesMajorVersion;
    const char* failedStep = !createSurface()                   ? "create shared EGL surface"
                           : !createContext(root.m_context, {}) ? "create shared EGL context"
                           : !bind()                            ? "make shared EGL context current"
                           : !unbind()                          ? "release shared EGL context current"
                                                                : nullptr;
    if (failedStep) {
        // The error must be read before destroy(), whose EGL calls would replace it.
        say(formatText("%s failed: 0x%x", failedStep, static_cast<unsigned>(egl.GetError())));
        destroy();
        return false;
    }

    // The same number as the root's tells users of currentShareGroup() that the root's objects are
    // valid here too.
    m_shareGroup = root.m_shareGroup;
    say(formatText("initialize shared EGL context success, GLES %d", m_glesMajorVersion));
    return true;
}

bool BEFEffectGLContext::releaseGLContext()
{
    if (!isInitialised())
        return refuse("u need initGLContext before releaseGLContext");
    destroy();
    return true;
}

bool BEFEffectGLContext::makeCurrent()
{
    return (isInitialised() && bind()) || refuse("MakeCurrent failed");
}

bool BEFEffectGLContext::doneCurrent()
{
    return (isInitialised() && unbind()) || refuse("MakeCurrent failed");
}

std::uint64_t BEFEffectGLContext::currentShareGroup()
{
    return shareGroupOfThread;
}

/// Every context gets the same display, so none of them may terminate it.
bool BEFEffectGLContext::openDisplay()
{
    if (!egl.GetPlatformDisplay)
        return false;
    const auto system = platform::eglPlatform().get();
    std::vector<EGLAttrib> attributes(system->displayAttributes.begin(), system->displayAttributes.end());
    // EGL reads the list up to this terminator, which is needed even if the platform adds no
    // attributes.
    attributes.push_back(EGL_NONE);

    m_display = egl.GetPlatformDisplay(system->displayPlatform, nullptr, attributes.data());
    EGLint major = 0;
    EGLint minor = 0;
    // EGL allows an initialised display to be initialised again, so later contexts can take this
    // path as well.
    if (m_display == EGL_NO_DISPLAY || !egl.Initialize(m_display, &major, &minor))
        return false;
    say(formatText("EGL init with version %d.%d", major, minor));
    return true;
}

bool BEFEffectGLContext::createForVersion(int majorVersion)
{
    // Stored first because createContext() reads it to choose the attributes.
    m_glesMajorVersion = majorVersion;
    // clang-format off
    const EGLint wanted[] = {
        EGL_RENDERABLE_TYPE, majorVersion >= 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT,
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
        EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
        EGL_DEPTH_SIZE, 8, EGL_STENCIL_SIZE, 8,
        EGL_NONE};
    // clang-format on
    EGLint found = 0;
    if (!egl.ChooseConfig(m_display, wanted, &m_config, 1, &found))
        return refuse("some config is wrong");
    say("all configs is OK");

    if (!createSurface()) {
        explainSurfaceError(egl.GetError());
        return refuse("create surface failed");
    }

    if (enableProgramCache(m_display) ? createContext(EGL_NO_CONTEXT, {kProgramBinaryCacheEnabled, EGL_TRUE})
                                      : createContext(EGL_NO_CONTEXT, {}))
        return true;
    if (egl.GetError() == EGL_BAD_CONFIG)
        say("EGL_BAD_CONFIG");
    // Drops the surface made above, or the attempt with the next version would overwrite its
    // handle and leak it.
    destroy();
    return false;
}

/// All drawing goes to textures; the surface is there because a context may need one to become current.
bool BEFEffectGLContext::createSurface()
{
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    m_surface = egl.CreatePbufferSurface(m_display, m_config, size);
    return m_surface != EGL_NO_SURFACE;
}

bool BEFEffectGLContext::createContext(EGLContext shareContext, std::initializer_list<EGLint> moreAttributes)
{
    // A version 3 context is requested as 3.1; for version 2 the platform decides the minor
    // number.
    const EGLint minorVersion = m_glesMajorVersion >= 3 ? 1 : platform::eglPlatform()->es2MinorVersion;
    std::vector<EGLint> attributes{EGL_CONTEXT_CLIENT_VERSION, m_glesMajorVersion, EGL_CONTEXT_MINOR_VERSION,
                                   minorVersion};
    for (const EGLint attribute : moreAttributes)
        attributes.push_back(attribute);
    attributes.push_back(EGL_NONE);
    m_context = egl.CreateContext(m_display, m_config, shareContext, attributes.data());
    return m_context != EGL_NO_CONTEXT;
}

bool BEFEffectGLContext::bind()
{
    if (!egl.MakeCurrent(m_display, m_surface, m_surface, m_context))
        return false;
    // Set only on success: when the call fails, EGL leaves the former context current, and the
    // former number still fits it.
    shareGroupOfThread = m_shareGroup;
    return true;
}

bool BEFEffectGLContext::unbind()
{
    shareGroupOfThread = 0;
    return egl.MakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// Can be called at any stage and repeatedly: each handle is reset as it is destroyed, so the
// destructor does nothing after releaseGLContext(). Display, config and version stay.
void BEFEffectGLContext::destroy()
{
    if (m_context != EGL_NO_CONTEXT)
        egl.DestroyContext(m_display, std::exchange(m_context, EGL_NO_CONTEXT));
    if (m_surface != EGL_NO_SURFACE)
        egl.DestroySurface(m_display, std::exchange(m_surface, EGL_NO_SURFACE));
    m_shareGroup = 0;
}

} // namespace rerovo_vuz::BEF
