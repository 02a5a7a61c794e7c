#pragma once

#include "effects/gl/gl_functions.h"

#include <cstdint>
#include <initializer_list>

namespace rerovo_vuz::BEF {

/// An off-screen OpenGL ES context: version 3 where the driver has it, else 2. Used by one thread. It tells of its
/// progress and its failures on standard output.
class BEFEffectGLContext {
public:
    BEFEffectGLContext() = default;
    BEFEffectGLContext(const BEFEffectGLContext&) = delete;
    BEFEffectGLContext& operator=(const BEFEffectGLContext&) = delete;
    ~BEFEffectGLContext() { destroy(); }

    /// Needs ensureAngleLoaded(). Neither of the two leaves a context current.
    bool initGLContext();
    /// Makes a context that sees the textures, buffers, programs and fences of `root`.
    bool initSharedGLContext(const BEFEffectGLContext& root);
    /// The object can be initialised again afterwards.
    bool releaseGLContext();

    bool makeCurrent();
    bool doneCurrent();

    bool isInitialised() const { return m_shareGroup != 0; }
    int glesMajorVersion() const { return m_glesMajorVersion; }

    /// Identifies the share group of the calling thread's current context, 0 for none. Never reused.
    static std::uint64_t currentShareGroup();

private:
    bool openDisplay();
    bool createForVersion(int majorVersion);
    bool createSurface();
    bool createContext(EGLContext shareContext, std::initializer_list<EGLint> moreAttributes);
    bool bind();
    bool unbind();
    void destroy();

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLConfig m_config = nullptr;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    int m_glesMajorVersion = 2;
    std::uint64_t m_shareGroup = 0;
};

/// Keeps a context current for a scope.
class CurrentContext {
public:
    explicit CurrentContext(BEFEffectGLContext& context)
        : m_context(context.makeCurrent() ? &context : nullptr)
    {
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;
    ~CurrentContext() { done(); }

    explicit operator bool() const { return m_context != nullptr; }

    /// Ends the scope early, for callers that want to know whether that worked.
    bool done()
    {
        BEFEffectGLContext* context = m_context;
        m_context = nullptr;
        return context && context->doneCurrent();
    }

private:
    BEFEffectGLContext* m_context;
};

} // namespace rerovo_vuz::BEF
