#pragma once

#include "effects/gl/angle_loader.h"
#include "platform/libraries.h"

namespace rerovo_vuz::bytedance_cv {

/// The entry points of the effect library, null where it lacks one. Each returns 0 for success. Textures are GL names
/// in the share group of the current context.
///
/// The C types are our own choice and have not been checked against the closed SDK.
struct EffectSdkFunctions {
    using Handle = void*;

    ProcLoader loadEglLibraryWithFunc = nullptr;
    ProcLoader loadGlesv2LibraryWithFunc = nullptr;
    int (*create)(Handle* created) = nullptr;
    int (*destroy)(Handle) = nullptr;
    int (*setRenderApi)(Handle, int api) = nullptr;
    int (*init)(Handle, int width, int height, const char* resourceRoot, const char* deviceName) = nullptr;
    int (*composerSetMode)(Handle, int mode, int order) = nullptr;
    int (*setWidthHeight)(Handle, int width, int height) = nullptr;
    int (*setOrientation)(Handle, int orientation) = nullptr;
    int (*cleanPipelineProcessorTask)(Handle) = nullptr;
    int (*algorithmTexture)(Handle, unsigned input, double seconds) = nullptr;
    int (*processTexture)(Handle, unsigned input, unsigned output, double seconds) = nullptr;
    int (*composerSetNodes)(Handle, const char** paths, int count) = nullptr;
    int (*composerUpdateNode)(Handle, const char* path, const char* key, float value) = nullptr;
    int (*loadResourceWithTimeout)(Handle, int timeout) = nullptr;

    static EffectSdkFunctions resolve(const platform::Library& library);

    /// The name of a loader function that is missing, else null. Without both, the library is of no use.
    const char* missingLoader() const;
    /// Everything else that a renderer cannot do without.
    bool canRender() const;
};

/// One instance of the SDK, and the result of the last call into it.
class EffectSdkInstance {
public:
    explicit EffectSdkInstance(const EffectSdkFunctions& functions)
        : m_functions(functions)
    {
    }
    EffectSdkInstance(const EffectSdkInstance&) = delete;
    EffectSdkInstance& operator=(const EffectSdkInstance&) = delete;
    ~EffectSdkInstance() { destroy(); }

    bool create();
    void destroy();
    bool exists() const { return m_handle != nullptr; }

    const EffectSdkFunctions& functions() const { return m_functions; }

    /// Calls one of the functions with the handle and `arguments`. True when it returned 0.
    template <class Function, class... Arguments>
    bool call(Function EffectSdkFunctions::* function, Arguments... arguments)
    {
        m_lastResult = (m_functions.*function)(m_handle, arguments...);
        return m_lastResult == 0;
    }

    int lastResult() const { return m_lastResult; }

    /// How often create() was called in this process. Any thread.
    static std::uint64_t nativeCreateAttempts();

private:
    EffectSdkFunctions m_functions;
    EffectSdkFunctions::Handle m_handle = nullptr;
    int m_lastResult = 0;
};

} // namespace rerovo_vuz::bytedance_cv
